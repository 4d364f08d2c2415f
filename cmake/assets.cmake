# Compiles the built page into the executable: every file under frontend/dist, or our small
# placeholder page while there is no built page. The generator lists what it read in a depfile,
# so adding, removing or changing a file (or the first build of the page) regenerates the table.
set(SORVANEL_ASSETS_DIR ${CMAKE_BINARY_DIR}/generated)
set(SORVANEL_ASSETS_CPP ${SORVANEL_ASSETS_DIR}/embedded_assets.cpp)
file(MAKE_DIRECTORY ${SORVANEL_ASSETS_DIR})
add_custom_command(
  OUTPUT ${SORVANEL_ASSETS_CPP}
  COMMAND ${CMAKE_COMMAND}
    -DDIST=${CMAKE_SOURCE_DIR}/frontend/dist
    -DFALLBACK=${CMAKE_SOURCE_DIR}/src/platform/placeholder_page
    -DSOURCE_ROOT=${CMAKE_SOURCE_DIR}
    -DOUT=${SORVANEL_ASSETS_CPP}
    -DDEPFILE=${SORVANEL_ASSETS_DIR}/embedded_assets.d
    -P ${CMAKE_SOURCE_DIR}/cmake/generate_assets.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/cmake/generate_assets.cmake
  DEPFILE ${SORVANEL_ASSETS_DIR}/embedded_assets.d
  COMMENT "Embedding the page's files"
  VERBATIM)
target_sources(sorvanel_app PRIVATE ${SORVANEL_ASSETS_CPP})
