/*
 * Takes the log event by value and moves it into place.
 */
#include "foundation/kvoType.h"

#include <utility>

namespace kvo {

void TkvoLoggableObject::SetOnLogEvent(TkvoOnLogEvent aValue) {
    FOnLogEvent = std::move(aValue);
}

}  // namespace kvo
