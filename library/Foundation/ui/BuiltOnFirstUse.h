// A controller whose windows are built (its Init called) the first time it is reached, not when
// its owner starts: a program opens its first window without building dialogs that a person
// may never open. A build that fails is not tried again on a half-made controller: every later
// reach throws the same failure.
#pragma once

#include <exception>
#include <utility>

template <class Controller>
class BuiltOnFirstUse {
public:
    template <class... Args>
    explicit BuiltOnFirstUse(Args&&... args) : fController(std::forward<Args>(args)...) {}
    BuiltOnFirstUse(const BuiltOnFirstUse&) = delete;
    BuiltOnFirstUse& operator=(const BuiltOnFirstUse&) = delete;

    // Builds the controller when it has not been; throws what its Init threw.
    Controller* operator->() { return &Built(); }
    Controller& Built() {
        if (fFailure)
            std::rethrow_exception(fFailure);
        if (!fBuilt) {
            try {
                fController.Init();
            } catch (...) {
                fFailure = std::current_exception();
                throw;
            }
            fBuilt = true;
        }
        return fController;
    }
    bool IsBuilt() const { return fBuilt; }

private:
    Controller fController;
    bool fBuilt = false;
    std::exception_ptr fFailure;
};
