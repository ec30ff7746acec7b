#pragma once

#include "NetTestSupport.h"
#include "core/HostIdentity.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

// A name server that answers only once released, long after the window's bound: its lookups then
// read as unanswered. Released, and its lookups gone, when it goes.
struct HungResolver {
    std::mutex mutex;
    std::condition_variable released;
    bool isReleased = false;
    std::atomic<int> inside{0};

    ~HungResolver() {
        release();
        nettest::waitUntil([this] { return inside.load() == 0; });
    }
    dovarin::Resolver resolver() {
        return [this](const std::string&) -> dovarin::LookupResult {
            wait();
            return dovarin::LookupResult::failed(dovarin::LookupError::NoAnswer);
        };
    }
    // A slow one instead: once released, `name` is found at `address` and any other name is not.
    dovarin::Resolver answering(std::string name, std::string address) {
        return [this, name, address](const std::string& asked) -> dovarin::LookupResult {
            wait();
            if (asked == name) return address;
            return {};
        };
    }
    void wait() {
        ++inside;
        {
            std::unique_lock lock(mutex);
            released.wait_for(lock, std::chrono::seconds(30), [&] { return isReleased; });
        }
        --inside;
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            isReleased = true;
        }
        released.notify_all();
    }
};
