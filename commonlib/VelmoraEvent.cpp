/*
 * Keeps an ordered list of plain function pointers for each event number and calls them when that
 * event fires. Attaching, detaching and firing take the one event lock before they touch the
 * shared map, while GetEventCallBacks takes none and relies on its caller to hold it. Only
 * attaching makes an entry; the other paths search without inserting, so an event nobody attached
 * to stays unknown.
 */
#include "commonlib/VelmoraEvent.h"

#include <algorithm>

#include "commonlib/VelmoraLog.h"

namespace velmoralib {

Mutex& CVelmoraEvent::GetEventLock() {
    static Mutex eventLock;
    return eventLock;
}

std::map<int, EventCallBackList>& CVelmoraEvent::EventMap() {
    static std::map<int, EventCallBackList> evMap;
    return evMap;
}

EventCallBackList* CVelmoraEvent::GetEventCallBacks(int event) {
    std::map<int, EventCallBackList>& evMap = EventMap();
    auto found = evMap.find(event);
    if (found == evMap.end()) {
        // The record names the header as its source file, as it always has: kept on purpose.
        g_log.Print(LogLevel::kError, L"VelmoraEvent.h", L"CVelmoraEvent::GetEventCallBacks", __LINE__,
                    L"[VelmoraEvent] event has not attach, event=%u, evMap.size=%u", static_cast<unsigned>(event),
                    static_cast<unsigned>(evMap.size()));
        return nullptr;
    }
    return &found->second;
}

void CVelmoraEvent::Fire(int event) {
    Lock guard(GetEventLock());
    // Entries of a std::map do not move when others are inserted, so this pointer stays good even
    // if a callback attaches to an event not seen before.
    EventCallBackList* callbacks = GetEventCallBacks(event);
    if (callbacks == nullptr) return;
    // By index: a callback that attaches on this thread may grow the vector under us.
    for (size_t i = 0; i < callbacks->size(); ++i) {
        (*callbacks)[i](0);
    }
}

bool CVelmoraEvent::AttachEventCallBack(int event, EventCallBack callback) {
    if (callback == nullptr) return false;
    Lock guard(GetEventLock());
    EventCallBackList& callbacks = EventMap()[event];
    if (std::find(callbacks.begin(), callbacks.end(), callback) != callbacks.end()) return false;
    callbacks.push_back(callback);
    return true;
}

bool CVelmoraEvent::DetachEventCallBack(int event, EventCallBack callback) {
    Lock guard(GetEventLock());
    std::map<int, EventCallBackList>& evMap = EventMap();
    auto found = evMap.find(event);
    if (found == evMap.end()) return false;
    auto position = std::find(found->second.begin(), found->second.end(), callback);
    if (position == found->second.end()) return false;
    found->second.erase(position);
    return true;
}

}  // namespace velmoralib
