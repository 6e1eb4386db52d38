# The show's own code: driver, screens, player and sound output, written as
# the DOS program. It reaches the machine through driver/platform.h alone,
# and the build holds it to that: its sources see an include tree of their
# own that holds the show's four folders and nothing else, so an include of
# pc/ or host/ from them does not build (tests/door tries it). The machine
# (pc) comes in at link time only.
set(POEM_SHOW_FOLDERS driver screen player output)
set(POEM_SHOW_INCLUDE ${CMAKE_BINARY_DIR}/show-include)
file(MAKE_DIRECTORY ${POEM_SHOW_INCLUDE})
foreach(folder ${POEM_SHOW_FOLDERS})
  if(NOT EXISTS ${POEM_SHOW_INCLUDE}/${folder})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${POEM_SHOW_INCLUDE}/${folder} SYMBOLIC)
  endif()
endforeach()

# The door: driver/platform.h, and the machine behind it to link with.
add_library(platform INTERFACE)
target_include_directories(platform INTERFACE ${POEM_SHOW_INCLUDE})
target_link_libraries(platform INTERFACE $<LINK_ONLY:pc>)

set(POEM_SHOW_SOURCES "")
foreach(folder ${POEM_SHOW_FOLDERS})
  file(GLOB folder_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  list(APPEND POEM_SHOW_SOURCES ${folder_sources})
endforeach()
add_library(show STATIC ${POEM_SHOW_SOURCES})
target_link_libraries(show PUBLIC platform)
