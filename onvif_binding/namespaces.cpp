// The one namespace table of the binding: every request and answer resolves its
// prefixes through it.
#include "stdsoap2.h"

#include "onvif.nsmap"
