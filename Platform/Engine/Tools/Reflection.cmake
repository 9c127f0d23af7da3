# The header tool's step: the command that writes OUT/<Header>.generated.h for each header given
# after OUTPUTS_VAR and OUT/<MODULE>.gen.cpp for the module. OUTPUTS_VAR receives the files written,
# the .gen.cpp last. Used by the plugin's build and by the Windows build of Tests/Windows.
set(QUORVEL_REFLECTION_GENERATOR ${CMAKE_CURRENT_LIST_DIR}/generate_reflection.py)
function(quorvel_reflection_command MODULE PACKAGE ROOT OUT OUTPUTS_VAR)
  set(outputs)
  foreach(header ${ARGN})
    get_filename_component(base ${header} NAME_WE)
    list(APPEND outputs ${OUT}/${base}.generated.h)
  endforeach()
  list(APPEND outputs ${OUT}/${MODULE}.gen.cpp)
  add_custom_command(
    OUTPUT ${outputs}
    # Made anew: a header that left the module must not leave its old output on the path.
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${OUT}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${OUT}
    COMMAND ${Python3_EXECUTABLE} ${QUORVEL_REFLECTION_GENERATOR} --module ${MODULE} --package ${PACKAGE} --out ${OUT} --root ${ROOT} ${ARGN}
    DEPENDS ${ARGN} ${QUORVEL_REFLECTION_GENERATOR}
    COMMENT "Generating reflection for ${MODULE}"
    VERBATIM)
  set(${OUTPUTS_VAR} ${outputs} PARENT_SCOPE)
endfunction()
