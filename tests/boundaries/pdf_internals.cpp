// A front end that reaches for the PDF reader's internals, which would also bring qpdf's headers
// along: this must not compile.
#include "pdf/image_stream.hpp"
