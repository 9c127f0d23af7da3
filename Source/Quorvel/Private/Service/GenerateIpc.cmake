# The IPC classes are generated from the IDL and committed in Generated/, since UnrealBuildTool
# runs no Thrift compiler. The build generates them again and fails on any difference, so they never
# drift from the IDL; `cmake --build build --target quorvel-update-ipc` writes them anew.
# QUORVEL_IDL lists the IDL files, QUORVEL_IPC_SOURCES the committed sources.
set(QUORVEL_IDL
  ${CMAKE_CURRENT_LIST_DIR}/QuorvelTypes.thrift
  ${CMAKE_CURRENT_LIST_DIR}/QuorvelData.thrift
  ${CMAKE_CURRENT_LIST_DIR}/QuorvelServices.thrift)
set(QUORVEL_IPC_DIR ${CMAKE_CURRENT_LIST_DIR}/Generated)
set(QUORVEL_IPC_FILES
  QuorvelTypes_types.h QuorvelTypes_types.cpp
  QuorvelData_types.h QuorvelData_types.cpp
  QuorvelServices_types.h
  SDK_Service.h SDK_Service.cpp
  Service_SDK.h Service_SDK.cpp
  SharedTextureCommunication.h SharedTextureCommunication.cpp)
set(QUORVEL_IPC_SOURCES)
foreach(file ${QUORVEL_IPC_FILES})
  if(file MATCHES "\\.cpp$")
    list(APPEND QUORVEL_IPC_SOURCES ${QUORVEL_IPC_DIR}/${file})
  endif()
endforeach()
set(QUORVEL_MARK_ISSET ${CMAKE_CURRENT_LIST_DIR}/../../Tools/mark_isset_in_setters.py)
set(QUORVEL_COMPARE_IPC ${CMAKE_CURRENT_LIST_DIR}/CompareIpc.cmake)

# Adds TARGET, which generates the classes into OUT and compares them with the committed ones, and
# quorvel-update-ipc, which copies them over the committed ones.
function(quorvel_check_ipc TARGET OUT)
  find_program(THRIFT_COMPILER thrift REQUIRED NO_CMAKE_FIND_ROOT_PATH)
  set(generated)
  set(committed)
  foreach(file ${QUORVEL_IPC_FILES})
    list(APPEND generated ${OUT}/${file})
    list(APPEND committed ${QUORVEL_IPC_DIR}/${file})
  endforeach()
  set(commands)
  foreach(file ${QUORVEL_IDL})
    list(APPEND commands COMMAND ${THRIFT_COMPILER} --gen cpp:no_skeleton -out ${OUT} ${file})
  endforeach()
  add_custom_command(
    OUTPUT ${generated}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${OUT}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${OUT}
    ${commands}
    # Setters set their field's isset flag, as the records' users expect.
    COMMAND ${Python3_EXECUTABLE} ${QUORVEL_MARK_ISSET} ${OUT}
    DEPENDS ${QUORVEL_IDL} ${QUORVEL_MARK_ISSET}
    COMMENT "Generating the IPC classes from the IDL"
    VERBATIM)
  add_custom_command(
    OUTPUT ${OUT}.compared
    COMMAND ${CMAKE_COMMAND} -DGENERATED=${OUT} -DCOMMITTED=${QUORVEL_IPC_DIR} "-DFILES=${QUORVEL_IPC_FILES}" -P ${QUORVEL_COMPARE_IPC}
    COMMAND ${CMAKE_COMMAND} -E touch ${OUT}.compared
    DEPENDS ${generated} ${committed} ${QUORVEL_COMPARE_IPC}
    COMMENT "Comparing the committed IPC classes with the IDL"
    VERBATIM)
  add_custom_target(${TARGET} DEPENDS ${OUT}.compared)
  if(NOT TARGET quorvel-update-ipc)
    add_custom_target(quorvel-update-ipc
      COMMAND ${CMAKE_COMMAND} -E copy ${generated} ${QUORVEL_IPC_DIR}
      DEPENDS ${generated}
      COMMENT "Writing the IPC classes generated from the IDL into ${QUORVEL_IPC_DIR}"
      VERBATIM)
  endif()
endfunction()
