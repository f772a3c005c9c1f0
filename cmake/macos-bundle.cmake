# The program as a macOS application bundle, talvix.app: Info.plist (with the text macOS shows
# when it asks for the microphone) and the icon, rendered from assets/talvix.svg into an .icns
# at build time with rsvg-convert (Homebrew's librsvg) and Apple's iconutil.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(ICONUTIL iconutil REQUIRED)

set(TALVIX_SVG ${PROJECT_SOURCE_DIR}/assets/talvix.svg)
set(TALVIX_ICONSET ${CMAKE_BINARY_DIR}/Talvix.iconset)
set(TALVIX_ICNS ${CMAKE_BINARY_DIR}/Talvix.icns)
# An iconset holds each size at single and double density.
set(render_commands)
foreach(size 16 32 128 256 512)
  math(EXPR double "${size} * 2")
  list(APPEND render_commands
       COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${TALVIX_ICONSET}/icon_${size}x${size}.png ${TALVIX_SVG}
       COMMAND ${RSVG_CONVERT} -w ${double} -h ${double} -o ${TALVIX_ICONSET}/icon_${size}x${size}@2x.png ${TALVIX_SVG})
endforeach()
add_custom_command(OUTPUT ${TALVIX_ICNS}
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${TALVIX_ICONSET}
                   ${render_commands}
                   COMMAND ${ICONUTIL} --convert icns --output ${TALVIX_ICNS} ${TALVIX_ICONSET}
                   DEPENDS ${TALVIX_SVG}
                   COMMENT "Rendering the icon into Talvix.icns")
target_sources(talvix PRIVATE ${TALVIX_ICNS})
set_source_files_properties(${TALVIX_ICNS} PROPERTIES MACOSX_PACKAGE_LOCATION Resources)

set_target_properties(talvix PROPERTIES
  MACOSX_BUNDLE TRUE
  MACOSX_BUNDLE_INFO_PLIST ${PROJECT_SOURCE_DIR}/packaging/macos/Info.plist.in
  MACOSX_BUNDLE_BUNDLE_NAME Talvix
  MACOSX_BUNDLE_GUI_IDENTIFIER app.talvix.Talvix
  MACOSX_BUNDLE_ICON_FILE Talvix.icns
  MACOSX_BUNDLE_SHORT_VERSION_STRING ${PROJECT_VERSION}
  MACOSX_BUNDLE_BUNDLE_VERSION ${PROJECT_VERSION})
install(TARGETS talvix BUNDLE DESTINATION .)
