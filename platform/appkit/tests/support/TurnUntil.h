// Runs Qt's loop on the test's thread until done() holds (bounded: false after 30 s).
#pragma once

#include <QApplication>

#include <chrono>
#include <functional>

namespace vardo::ak::test {

inline bool TurnUntil(const std::function<bool()>& done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

} // namespace vardo::ak::test
