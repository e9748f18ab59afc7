# `make package`: a Debian package of what `cmake --install` installs, its library dependencies
# found by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kavlen)
set(CPACK_PACKAGE_VENDOR "The Kavlen developers")
set(CPACK_PACKAGE_CONTACT "The Kavlen developers <maintainers@kavlen.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "hide an image in cover images and publish them as a PDF")
set(CPACK_PACKAGE_DESCRIPTION
    "Kavlen hides one image in the low-order bits of the colour channels of cover
images, in an order that a key shuffles, and writes the watermarked covers
losslessly as the pages of one PDF. With the same key and bit depth it shows
the hidden image again. The package holds the desktop program kavlen and the
command-line tool kavlen-cli.")
set(CPACK_PACKAGE_HOMEPAGE_URL https://kavlen.app/)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's fonts: metric twins of Helvetica and Times New Roman; no library links to them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS fonts-liberation)
include(CPack)
