# The Debian package: `cpack -G DEB` in the build folder makes vexlin-pro_<version>_amd64.deb.
# Installs, under the prefix (/usr in the package), what the editor's own install rules do not:
# the AppStream metadata, the manual page and the files Debian asks of every package's doc folder.

set(VEXLIN_APPSTREAM_ID org.example.VexlinPro)
set(VEXLIN_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/vexlin-pro)

# The package's changelog names its version: one that the project's version has moved past is stale.
file(STRINGS data/changelog vexlin_changelog_head LIMIT_COUNT 1)
if(NOT vexlin_changelog_head MATCHES "^vexlin-pro \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "data/changelog starts with '${vexlin_changelog_head}', not version ${PROJECT_VERSION}")
endif()

# Debian keeps manual pages and changelogs gzipped, without a name or time stamp in the header,
# so the same sources make the same package.
configure_file(data/vexlin-pro.1 vexlin-pro.1 @ONLY)
add_custom_command(
  OUTPUT vexlin-pro.1.gz
  COMMAND gzip -9n -c vexlin-pro.1 > vexlin-pro.1.gz
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/vexlin-pro.1
  VERBATIM)
add_custom_command(
  OUTPUT changelog.gz
  COMMAND gzip -9n -c ${CMAKE_CURRENT_SOURCE_DIR}/data/changelog > changelog.gz
  DEPENDS data/changelog
  VERBATIM)
add_custom_target(vexlin-pro-package-files ALL DEPENDS vexlin-pro.1.gz changelog.gz)

install(FILES data/vexlin-pro.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
        RENAME ${VEXLIN_APPSTREAM_ID}.metainfo.xml)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vexlin-pro.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz data/copyright DESTINATION ${VEXLIN_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vexlin-pro)
set(CPACK_PACKAGE_VENDOR "Vexlin Pro developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "festive New Year text editor")
set(CPACK_PACKAGE_DESCRIPTION
    "A desktop text editor with a festive New Year edition: one window, a menu
bar and one word-wrapped text area; UTF-8 plain text and .docx documents;
21 colour themes, 45 fonts and window opacity; music; a New Year countdown,
greetings, decorations, a greeting-card editor and snow falling over the
text. The interface is in Russian.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# As Debian's own packages are stripped: the compiler's .comment note goes too.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/PackagingStrip.cmake)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Vexlin Pro developers <developers@vexlin-pro.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION editors)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What no library reports: the fonts of the font menu and the emoji, Qt's Russian buttons, a
# general sans for the menus and the boxes (fonts-liberation2 alone satisfies fontconfig's need for
# a font, and its Mono then becomes the sans), and the icon theme the icon is installed into.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "fonts-dejavu-core, fonts-liberation2, fonts-comic-neue, fonts-lato, fonts-noto-color-emoji, qt6-translations-l10n, hicolor-icon-theme")
# The Wayland platform, for a desktop without X11 (without it Qt finds no platform to run on
# there), and glyphs for the scripts DejaVu lacks: Noto for Devanagari, Bengali, Tamil, Thai, Ethiopic
# and the rest, WenQuanYi Micro Hei for Chinese, Japanese and Korean (a thirtieth of Noto CJK).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, fonts-noto-core, fonts-wqy-microhei")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
