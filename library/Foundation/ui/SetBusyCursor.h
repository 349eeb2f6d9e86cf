// A scope guard that shows the watch cursor while a long operation runs. Guards nest: only
// the outermost one changes the cursor, so an inner operation ending does not bring the arrow
// back while the outer one still works.
#pragma once

class SetBusyCursor {
public:
    SetBusyCursor();
    ~SetBusyCursor();
    SetBusyCursor(const SetBusyCursor&) = delete;
    SetBusyCursor& operator=(const SetBusyCursor&) = delete;

    static long NestingLevel();
};
