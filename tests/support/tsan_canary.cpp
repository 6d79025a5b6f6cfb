// A race ThreadSanitizer must report: one thread fills a buffer while the other copies it
// into a QByteArray, with nothing ordering the two (the flag is relaxed, so it orders
// nothing). Built only under ThreadSanitizer; its tests pass when the race is reported,
// so a suppression that stops watching Qt Core's copies fails them.
#include <QByteArray>

#include <atomic>
#include <thread>

int main() {
    static char buffer[4096];
    std::atomic<bool> filled{false};
    std::thread writer([&] {
        for (char& c : buffer) c = 'x';
        filled.store(true, std::memory_order_relaxed);
    });
    while (!filled.load(std::memory_order_relaxed)) std::this_thread::yield();
    QByteArray copy(buffer, sizeof buffer);
    writer.join();
    return copy.size() == static_cast<int>(sizeof buffer) ? 0 : 1;
}
