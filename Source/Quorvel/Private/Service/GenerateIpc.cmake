# The IPC classes, generated from the IDL at build time into OUT; SOURCES_VAR receives the sources
# to compile. Used by the plugin's build and by the Windows build of Tests/Windows. QUORVEL_IDL
# lists the IDL files.
set(QUORVEL_IDL
  ${CMAKE_CURRENT_LIST_DIR}/QuorvelTypes.thrift
  ${CMAKE_CURRENT_LIST_DIR}/QuorvelData.thrift
  ${CMAKE_CURRENT_LIST_DIR}/QuorvelServices.thrift)
set(QUORVEL_MARK_ISSET ${CMAKE_CURRENT_LIST_DIR}/../../Tools/mark_isset_in_setters.py)
function(quorvel_generate_ipc OUT SOURCES_VAR)
  find_program(THRIFT_COMPILER thrift REQUIRED NO_CMAKE_FIND_ROOT_PATH)
  set(idl ${QUORVEL_IDL})
  set(sources
    ${OUT}/QuorvelTypes_types.cpp
    ${OUT}/QuorvelData_types.cpp
    ${OUT}/SDK_Service.cpp
    ${OUT}/Service_SDK.cpp
    ${OUT}/SharedTextureCommunication.cpp)
  set(commands)
  foreach(file ${idl})
    list(APPEND commands COMMAND ${THRIFT_COMPILER} --gen cpp:no_skeleton -out ${OUT} ${file})
  endforeach()
  add_custom_command(
    OUTPUT ${sources}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${OUT}
    ${commands}
    # Setters set their field's isset flag, as the records' users expect.
    COMMAND ${Python3_EXECUTABLE} ${QUORVEL_MARK_ISSET} ${OUT}
    DEPENDS ${idl} ${QUORVEL_MARK_ISSET}
    COMMENT "Generating the IPC classes"
    VERBATIM)
  set(${SOURCES_VAR} ${sources} PARENT_SCOPE)
endfunction()
