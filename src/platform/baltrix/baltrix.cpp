// Construction of the main object; its services live in transport.cpp, certificates.cpp and
// email.cpp.
#include "platform/baltrix/baltrix.h"

#include "platform/baltrix/transport.h"

namespace kvo {

TkvoBaltrix::TkvoBaltrix() = default;
TkvoBaltrix::~TkvoBaltrix() = default;

}  // namespace kvo
