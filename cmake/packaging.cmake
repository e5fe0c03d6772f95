# The Debian package: where `cmake --install` puts each file of the
# installed program, and CPack's DEB generator that packs them. The package
# is made by scripts/package, which builds only what it holds and then runs
# cpack on this build folder; `cpack` builds nothing itself.

set(PND_APP_ID "com.pendraleth.Pendraleth")
set(PND_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(PND_PACKAGING_OUT ${PROJECT_BINARY_DIR}/packaging)

# The installer's install source code carried by the package: four digits,
# or empty for none. The program reads it from /etc/pendraleth/install-source.
set(PND_INSTALL_SOURCE "" CACHE STRING "Install source code the package carries (four digits, empty: none)")
string(STRIP "${PND_INSTALL_SOURCE}" _pnd_install_source)
if(NOT _pnd_install_source STREQUAL "" AND NOT _pnd_install_source MATCHES "^[0-9][0-9][0-9][0-9]$")
  message(FATAL_ERROR "PND_INSTALL_SOURCE must be four digits 0-9 or empty, not \"${PND_INSTALL_SOURCE}\"")
endif()
if(_pnd_install_source STREQUAL "")
  file(CONFIGURE OUTPUT ${PND_PACKAGING_OUT}/install-source CONTENT "")
else()
  file(CONFIGURE OUTPUT ${PND_PACKAGING_OUT}/install-source CONTENT "${_pnd_install_source}\n")
endif()

# The newest entry of the package's changelog gives the release date of the
# metainfo; its version must be the build's one version.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PND_PACKAGING_DIR}/changelog)
file(STRINGS ${PND_PACKAGING_DIR}/changelog _pnd_changelog_head LIMIT_COUNT 1)
file(STRINGS ${PND_PACKAGING_DIR}/changelog _pnd_changelog_trailers REGEX "^ -- ")
list(GET _pnd_changelog_trailers 0 _pnd_changelog_trailer)
if(NOT _pnd_changelog_head MATCHES "^pendraleth \\(([^)]+)\\)")
  message(FATAL_ERROR "packaging/changelog does not begin with an entry \"pendraleth (<version>) ...\"")
endif()
set(PND_CHANGELOG_VERSION ${CMAKE_MATCH_1})
if(NOT PND_CHANGELOG_VERSION STREQUAL PROJECT_VERSION)
  message(WARNING "packaging/changelog begins with version ${PND_CHANGELOG_VERSION}, the build is ${PROJECT_VERSION}: "
                  "add an entry for ${PROJECT_VERSION} before making a package")
endif()
if(NOT _pnd_changelog_trailer MATCHES "  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "packaging/changelog: the newest entry's date is not in the form \"Mon, 28 Dec 2026 09:00:00 +0000\"")
endif()
set(_pnd_day ${CMAKE_MATCH_1})
set(_pnd_year ${CMAKE_MATCH_3})
set(_pnd_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND _pnd_months ${CMAKE_MATCH_2} _pnd_month)
if(_pnd_month LESS 0)
  message(FATAL_ERROR "packaging/changelog: \"${CMAKE_MATCH_2}\" in the newest entry's date is not a month")
endif()
math(EXPR _pnd_month "${_pnd_month} + 1")
if(_pnd_month LESS 10)
  set(_pnd_month "0${_pnd_month}")
endif()
string(LENGTH "${_pnd_day}" _pnd_day_length)
if(_pnd_day_length EQUAL 1)
  set(_pnd_day "0${_pnd_day}")
endif()
set(PND_RELEASE_DATE "${_pnd_year}-${_pnd_month}-${_pnd_day}")
configure_file(${PND_PACKAGING_DIR}/${PND_APP_ID}.metainfo.xml.in ${PND_PACKAGING_OUT}/${PND_APP_ID}.metainfo.xml @ONLY)

# The icon at each size of the desktop's icon theme, drawn from the brand
# picture by a small program of the build; the changelog compressed as the
# documentation folder keeps it.
set(PND_ICON_SIZES 16 22 24 32 48 64 128 256 512)
set(PND_BRAND_PICTURE ${PROJECT_SOURCE_DIR}/assets/branding/app_icon.svg)
add_executable(pnd_render_icons ${PND_PACKAGING_DIR}/render_icons.cpp)
set_target_properties(pnd_render_icons PROPERTIES AUTOMOC OFF RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tools)
target_link_libraries(pnd_render_icons PRIVATE Qt6::Gui Qt6::Svg)
target_compile_options(pnd_render_icons PRIVATE ${PND_WARNING_FLAGS})
set(_pnd_icon_files "")
foreach(size IN LISTS PND_ICON_SIZES)
  list(APPEND _pnd_icon_files ${PND_PACKAGING_OUT}/icons/${size}x${size}/apps/${PND_APP_ID}.png)
endforeach()
find_program(PND_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${_pnd_icon_files}
  COMMAND pnd_render_icons ${PND_BRAND_PICTURE} ${PND_PACKAGING_OUT}/icons ${PND_APP_ID} ${PND_ICON_SIZES}
  DEPENDS pnd_render_icons ${PND_BRAND_PICTURE}
  COMMENT "Drawing the program's icon for the icon theme" VERBATIM)
add_custom_command(OUTPUT ${PND_PACKAGING_OUT}/changelog.gz
  COMMAND ${PND_GZIP} -9nc ${PND_PACKAGING_DIR}/changelog > ${PND_PACKAGING_OUT}/changelog.gz
  DEPENDS ${PND_PACKAGING_DIR}/changelog
  COMMENT "Compressing the package's changelog")
add_custom_target(pnd_package_files ALL DEPENDS ${_pnd_icon_files} ${PND_PACKAGING_OUT}/changelog.gz)

# What the package holds, under the prefix /usr, and the install source in
# /etc.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(_pnd_file_mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(TARGETS pendraleth RUNTIME DESTINATION bin)
install(FILES ${PND_PACKAGING_DIR}/${PND_APP_ID}.desktop DESTINATION share/applications PERMISSIONS ${_pnd_file_mode})
install(FILES ${PND_PACKAGING_OUT}/${PND_APP_ID}.metainfo.xml DESTINATION share/metainfo PERMISSIONS ${_pnd_file_mode})
foreach(size IN LISTS PND_ICON_SIZES)
  install(FILES ${PND_PACKAGING_OUT}/icons/${size}x${size}/apps/${PND_APP_ID}.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps PERMISSIONS ${_pnd_file_mode})
endforeach()
install(FILES ${PND_BRAND_PICTURE} DESTINATION share/icons/hicolor/scalable/apps RENAME ${PND_APP_ID}.svg
        PERMISSIONS ${_pnd_file_mode})
install(FILES ${PND_PACKAGING_DIR}/copyright ${PND_PACKAGING_OUT}/changelog.gz DESTINATION share/doc/pendraleth
        PERMISSIONS ${_pnd_file_mode})
install(FILES ${PND_PACKAGING_OUT}/install-source DESTINATION /etc/pendraleth PERMISSIONS ${_pnd_file_mode})
file(CONFIGURE OUTPUT ${PND_PACKAGING_OUT}/conffiles CONTENT "/etc/pendraleth/install-source\n")

# cpack installs what is built and builds nothing: the package needs the
# program and the files above only, not every test of the build folder.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pendraleth)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "Pendraleth <packages@pendraleth.com>")
# The synopsis is split into words at blanks by the package tools: a
# Chinese line without one reads as a single word.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "和大语言模型一起写长篇网络小说的 AI 写作程序")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Pendraleth 是网文作者写长篇连载的桌面程序。一部小说就是一个普通的
文件夹，章节和资料都是 Markdown 文件。章节编辑器、AI 助手（它的改动
要等作者同意才落进稿子）、章节流水线、拆书、世界推演、技能、导入导出
和 WebDAV 同步都在同一个窗口里。")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION editors)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# The libraries the program links come from dpkg-shlibdeps; the rest are
# what it reaches by name: the interface's Chinese face and the default
# writing face, the secret store the keyring client opens at run time, and
# the toolkit's own Chinese texts.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-wqy-microhei, fonts-lxgw-wenkai, libsecret-1-0, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PND_PACKAGING_OUT}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
set(CPACK_THREADS 0)
include(CPack)
