// The exception both movie programs report every failure with, and its model subclass.
// Each program knows it under its own name (CineloomException.h, StillpickException.h); the
// program-specific behaviour comes from the program's traits (ProgramTraits.h).
#pragma once

#include "library/Foundation/AlertPresenter.h"
#include "library/Foundation/ErrorMessageTable.h"

#include <optional>
#include <string>

class FoundationException {
public:
    // A status code and, optionally, the name of the operation that failed; the name becomes
    // the explanation.
    FoundationException(long code, const char* location);
    // Texts given as localisation keys (each may be null), localised when shown. With code 1
    // they are shown unchanged.
    FoundationException(const char* message, const char* explanation, long code);
    FoundationException(const FoundationException&) = default;
    FoundationException& operator=(const FoundationException&) = default;
    virtual ~FoundationException();

    long GetCode() const { return fCode; }
    // A line after the explanation that tells the person what the failure met or left, such
    // as the file or folder by name (already in the person's words).
    void SetSubject(const std::string& line) { fSubject = line; }
    const std::optional<std::string>& GetSubject() const { return fSubject; }
    const std::optional<std::string>& GetMessage() const { return fMessage; }
    const std::optional<std::string>& GetExplanation() const { return fExplanation; }

    const ErrorMessageTable* LookupErrorMessageTable(const ErrorMessageTable* table,
                                                     long code) const;
    virtual std::string CreateErrorString(long code) const;
    virtual std::string CreateExplanationString(long code) const;

    // These never throw and report nothing; -2019 (the user's stop) shows nothing.
    void ShowStopAlert(WindowRef window) const noexcept;
    void ShowCautionAlert(WindowRef window, const char* okText,
                          const char* cancelText) const noexcept;
    void ShowNoteAlert(WindowRef window) const noexcept;
    void ShowAlert(WindowRef window, short alertType, const char* okText,
                   const char* cancelText) const noexcept;

    // What ShowAlert would show: none for -2019. The presenter (may be null) tells sheets.
    std::optional<AlertRequest> MakeAlertRequest(WindowRef window, short alertType,
                                                 const char* okText, const char* cancelText,
                                                 AlertPresenter* presenter) const;

    // Signals the alert to a user who has the program in the background (when the program
    // does that: ProgramTraits::notifyToUser).
    void NotifyToUser() const;

protected:
    SInt32 fCode;
    std::optional<std::string> fMessage;
    std::optional<std::string> fExplanation;
    std::optional<std::string> fSubject;
};

// Thrown by model code with a model code (1000 and up); its texts come from the program's
// model message table first.
class MVModelException : public FoundationException {
public:
    MVModelException(long code, const char* location) : FoundationException(code, location) {}

    std::string CreateErrorString(long code) const override;
    std::string CreateExplanationString(long code) const override;
};

inline constexpr long kUserCanceledCode = -2019;

// Throws the program's exception for a failed status (anything but noErr); location, which may
// be null, names the operation that failed.
void ThrowIfError(long err, const char* location = nullptr);

// Inside a catch block: the exception being handled as the program's class, for its code.
// Low-level code throws bare status codes; memory exhaustion is -108; anything else becomes -1
// (no table row: the general text with its code). The answer is a copy of the base class, which
// has lost a model exception's texts: a failure is shown with ShowCurrentException
// (ExceptionReport.h).
FoundationException CurrentExceptionAsFoundation() noexcept;
