# The Debian package (scripts/package.sh builds it): cpack -G DEB in a Release build with /usr as
# the prefix. dpkg-shlibdeps computes the libraries' packages; the rest are what the tool needs at
# run time but does not link: a Japanese Gothic font, xdg-open for the help page, and Qt's own
# Japanese texts.
# The project has no mail address of its own: the default names it under the reserved .invalid
# domain, so that nobody mistakes it for one that answers. Whoever builds and hands out the package
# maintains it and sets their own (scripts/package.sh takes DEBFULLNAME and DEBEMAIL, as dch does).
set(VANTREL_MAINTAINER "The Vantrel developers <vantrel@vantrel.invalid>" CACHE STRING
    "The package's Maintainer field")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${VANTREL_MAINTAINER})
set(CPACK_PACKAGE_VENDOR "The Vantrel developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "hold print jobs and release them from your phone")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# Stripped as dh_strip does it (the compiler's .comment too), by a script run on the staged tree.
set(CPACK_STRIP_FILES OFF)
set(CPACK_VANTREL_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/strip.cmake)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VANTREL_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
if(VANTREL_HOMEPAGE)
    set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${VANTREL_HOMEPAGE})
endif()
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "fonts-ipafont-gothic | fonts-noto-cjk, xdg-utils, qt6-translations-l10n")
# Pausing a queue needs a CUPS server, usually this machine's.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "cups")
# The extended description; CPack puts the summary above it, indents each line and writes an
# empty line as " .".
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Vantrel is a small desktop tool with a Japanese interface. One press pauses
the default CUPS printer queue and mails a request from the PC's mail account
to a mobile phone; jobs printed meanwhile wait. While paused the tool checks
the POP3 mailbox every ten seconds, and the phone's reply to the request
resumes the queue so that the jobs print. A second press resumes by hand.

Mail goes over TLS, the password is sealed with a per-user key, and a log in
~/.local/state/vantrel records each press, request and reply check.")
include(CPack)
