# The build's own helpers.

# poem_library(NAME GLOB...): a static library of the sources the globs
# match, its headers reached from the top of the tree ("host/media/...").
function(poem_library name)
  file(GLOB sources CONFIGURE_DEPENDS ${ARGN})
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
endfunction()

# poem_program(NAME FOLDER LIBS...): FOLDER's sources but main.cpp as the
# library NAME_core (for the tests), and the program NAME from main.cpp.
function(poem_program name folder)
  file(GLOB sources CONFIGURE_DEPENDS ${folder}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(sources)
    add_library(${name}_core STATIC ${sources})
  else()
    add_library(${name}_core INTERFACE)
  endif()
  target_include_directories(${name}_core INTERFACE ${CMAKE_SOURCE_DIR})
  if(sources)
    target_include_directories(${name}_core PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name}_core PUBLIC ${ARGN})
  else()
    target_link_libraries(${name}_core INTERFACE ${ARGN})
  endif()
  add_executable(${name} ${folder}/main.cpp)
  target_link_libraries(${name} PRIVATE ${name}_core)
endfunction()
