// Base of the objects that hand log lines to an event set by their owner.
#pragma once

#include "foundation/kvoException.h"

namespace kvo {

class TkvoLoggableObject {
public:
    // Created with no log event.
    TkvoLoggableObject() = default;
    virtual ~TkvoLoggableObject() = default;

    const TkvoOnLogEvent& OnLogEvent() const { return FOnLogEvent; }
    void SetOnLogEvent(TkvoOnLogEvent aValue);

private:
    TkvoOnLogEvent FOnLogEvent;
};

}  // namespace kvo
