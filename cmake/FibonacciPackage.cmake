# The two programs and a short README.txt, packed for people with no compiler:
# fibonacci-<version>-win32.zip for the Windows programs (README.txt with CR LF
# line ends, as Notepad wants), fibonacci-<version>-linux-<cpu>.tar.gz for the
# native ones. One command: cpack --preset <preset>, or the package target.

if(WIN32)
  set(readme_template ${PROJECT_SOURCE_DIR}/packaging/README-win32.txt)
  set(readme_newlines CRLF)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
else()
  set(readme_template ${PROJECT_SOURCE_DIR}/packaging/README-linux.txt)
  set(readme_newlines UNIX)
  set(CPACK_GENERATOR TGZ)
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" CPACK_SYSTEM_NAME)
endif()
configure_file(${readme_template} ${PROJECT_BINARY_DIR}/package/README.txt @ONLY NEWLINE_STYLE ${readme_newlines})
install(FILES ${PROJECT_BINARY_DIR}/package/README.txt DESTINATION .)

set(CPACK_PACKAGE_NAME fibonacci)
set(CPACK_PACKAGE_VENDOR "fibonacci benchmark")
set(FIBONACCI_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
set(CPACK_PACKAGE_FILE_NAME ${FIBONACCI_PACKAGE_FILE_NAME})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES OFF)
include(CPack)
