#pragma once
// gSOAP contexts for the SOAP sessions. A context is some 80 KB, and a session takes one for each request it
// builds and one for each answer it reads. Freeing a block that size makes the allocator consolidate its
// heap and hand pages back that the next context faults in again, so a finished context is detached and kept
// for the next one, which is initialised in place. Each thread keeps its own few.

#include <stdsoap2.h>

namespace onvif {

// A context initialised with the mode, as soap_new1 makes it; null when there is no memory.
soap* TakeSoapContext(soap_mode mode);

// Ends the context (its data, its plug-ins) and keeps its memory for the next TakeSoapContext, or frees it
// when enough are kept already. Null does nothing.
void ReturnSoapContext(soap* context);

}  // namespace onvif
