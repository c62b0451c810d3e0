// Process-wide registry of numbered events and the callbacks that want to hear of
// them. The registry is passive: firing code takes the event lock, looks the list up
// and calls it (Fire does exactly that); the registry only stores and answers.
//
// Contract: the map and the lock are created on first use and live until the module
// unloads. Firing an event without an entry writes one "E" record and calls nothing;
// an entry, once made by AttachEventCallBack, is never removed, so an event whose
// callbacks were all detached has an empty list and fires silently. The event lock is
// a recursive critical section held during the lookup and every callback, so
// callbacks run one at a time on the firing thread and may fire other events; the log
// lock is always taken inside it, never around it.
#pragma once

#include <map>
#include <vector>

#include "commonlib/Win32/Synchronization/Lock.h"

namespace velmoralib {

// The argument is 0 at every firing site of this library.
typedef void (*EventCallBack)(int argument);
typedef std::vector<EventCallBack> EventCallBackList;

class CVelmoraEvent {
public:
    static Mutex& GetEventLock();

    // The entry's own list (possibly empty), or null after writing the record
    // "[VelmoraEvent] event has not attach, ...". Call with the event lock held.
    static EventCallBackList* GetEventCallBacks(int event);

    // Under the event lock, calls each callback of the event in list order with 0.
    static void Fire(int event);

    // Appends callback to the event's list, creating the entry. False, and nothing
    // changes, for a null callback or one already in that list.
    static bool AttachEventCallBack(int event, EventCallBack callback);
    // Removes callback from the event's list; false when it was not there. The entry
    // stays, with a list that may now be empty.
    static bool DetachEventCallBack(int event, EventCallBack callback);

private:
    static std::map<int, EventCallBackList>& EventMap();
};

}  // namespace velmoralib
