// A front end that reaches for the image library's wrapper instead of imageio's own interface:
// this must not compile.
#include "imageio/vips.hpp"
