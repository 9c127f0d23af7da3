# Runs the module rules (*.Build.cs) as UnrealBuildTool 4.21 would, with Mono, against our C#
# stand-in of its rules surface (ModuleRules.cs), and sets UBT_<Module>_<List> for each module: the
# plugin's targets take their dependencies, definitions and flags from there, so the Build.cs is
# the one place they are said. Re-run whenever a rules file changes.
find_program(QUORVEL_MCS mcs REQUIRED)
find_program(QUORVEL_MONO mono REQUIRED)

set(QUORVEL_UBT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ModuleRules.cs
  ${CMAKE_CURRENT_LIST_DIR}/RulesCheck.cs)
set(QUORVEL_RULES_FILES
  ${PROJECT_SOURCE_DIR}/Source/Quorvel/Quorvel.Build.cs
  ${PROJECT_SOURCE_DIR}/Source/ThirdParty/Thrift/Thrift.Build.cs)
# The engine's modules the stand-in has, as the rules name them, and the CMake target standing in
# for each.
set(QUORVEL_ENGINE_MODULES Core CoreUObject Engine RHI RenderCore HTTP SlateCore ApplicationCore
  HeadMountedDisplay ProceduralMeshComponent Settings)
foreach(module ${QUORVEL_ENGINE_MODULES})
  set(QUORVEL_MODULE_TARGET_${module} Module.${module})
endforeach()
list(APPEND QUORVEL_ENGINE_MODULES DX11)
set(QUORVEL_MODULE_TARGET_DX11 D3D11)
# Apache Thrift, with its named pipes over our Win32 stand-in.
set(QUORVEL_MODULE_TARGET_Thrift ThriftPipes)

set(QUORVEL_RULES_CHECK ${CMAKE_BINARY_DIR}/RulesCheck.exe)
execute_process(
  COMMAND ${QUORVEL_MCS} -nologo -warnaserror+ -out:${QUORVEL_RULES_CHECK} ${QUORVEL_UBT_SOURCES} ${QUORVEL_RULES_FILES}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "The module rules do not compile against UnrealBuildTool 4.21's rules:\n${out}")
endif()
# The stand-in build is an editor build, its lists named UBT_<Module>_...; a game's (the
# configuration a project ships, without the editor's modules) are UBT_Game_<Module>_....
foreach(target Editor Game)
  set(prefix UBT_)
  if(target STREQUAL "Game")
    set(prefix UBT_Game_)
  endif()
  execute_process(
    COMMAND ${QUORVEL_MONO} ${QUORVEL_RULES_CHECK} --target ${target} --platform Linux --prefix ${prefix}
      --modules "${QUORVEL_ENGINE_MODULES}" --cmake ${CMAKE_BINARY_DIR}/BuildRules${target}.cmake ${QUORVEL_RULES_FILES}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "The module rules fail for the ${target} target:\n${out}")
  endif()
  include(${CMAKE_BINARY_DIR}/BuildRules${target}.cmake)
endforeach()
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QUORVEL_UBT_SOURCES} ${QUORVEL_RULES_FILES})

# Gives TARGET what the rules of MODULE say: the modules it depends on (public ones pass on to its
# dependents, private ones do not) and its definitions; for a game with PREFIX UBT_Game_.
function(quorvel_apply_rules TARGET MODULE)
  set(prefix UBT_)
  if(ARGC GREATER 2)
    set(prefix ${ARGV2})
  endif()
  foreach(scope Public Private)
    string(TOUPPER ${scope} keyword)
    foreach(dependency ${${prefix}${MODULE}_${scope}DependencyModuleNames})
      if(NOT DEFINED QUORVEL_MODULE_TARGET_${dependency})
        message(FATAL_ERROR "${MODULE}.Build.cs depends on ${dependency}, which the stand-in does not have")
      endif()
      target_link_libraries(${TARGET} ${keyword} ${QUORVEL_MODULE_TARGET_${dependency}})
    endforeach()
    target_compile_definitions(${TARGET} ${keyword} ${${prefix}${MODULE}_${scope}Definitions})
  endforeach()
  quorvel_module_language(${TARGET} ${MODULE})
endfunction()

# Compiles TARGET's sources as UnrealBuildTool 4.21 compiles MODULE's: C++14 (the engine gives
# MSVC 2017 no /std switch), RTTI and exceptions only where the rules ask for them. What gcc accepts
# of a later standard only with a warning fails here, as it fails there (gcc, the compiler of the
# normal and sanitizer builds; the fuzzers' clang keeps its own warnings as warnings).
function(quorvel_module_language TARGET MODULE)
  set_target_properties(${TARGET} PROPERTIES CXX_STANDARD 14 CXX_STANDARD_REQUIRED ON CXX_EXTENSIONS OFF)
  target_compile_options(${TARGET} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Werror>)
  # The sanitizers' vptr check needs the type information of every class it meets, in the tests
  # too: their builds keep it, and the normal build holds the module to no RTTI.
  if(NOT UBT_${MODULE}_bUseRTTI AND NOT QUORVEL_SANITIZE AND NOT QUORVEL_FUZZ)
    target_compile_options(${TARGET} PRIVATE -fno-rtti)
  endif()
  if(NOT UBT_${MODULE}_bEnableExceptions)
    target_compile_options(${TARGET} PRIVATE -fno-exceptions)
  endif()
endfunction()
