#include "library/Foundation/FoundationException.h"

#include "library/Foundation/CodeFormat.h"
#include "library/Foundation/ProgramTraits.h"
#include "toolbox/MacErrors.h"
#include "library/Foundation/CodeFormat.h"
#include "library/Foundation/ProgramTraits.h"

#include <cstdio>
#include <new>

namespace {

std::optional<std::string> Text(const char* s) {
    return s ? std::optional<std::string>(s) : std::nullopt;
}

std::string CodeSuffix(long code) { return "(code = " + std::to_string(code) + ")"; }

} // namespace

void ThrowIfError(long err, const char* location) {
    if (err != noErr)
        throw FoundationException(err, location);
}

FoundationException::FoundationException(long code, const char* location)
    : fCode(SInt32(code)), fExplanation(Text(location)) {}

FoundationException::FoundationException(const char* message, const char* explanation, long code)
    : fCode(SInt32(code)), fMessage(Text(message)), fExplanation(Text(explanation)) {}

FoundationException::~FoundationException() = default;

const ErrorMessageTable* FoundationException::LookupErrorMessageTable(
    const ErrorMessageTable* table, long code) const {
    return ::LookupErrorMessageTable(table, code);
}

std::string FoundationException::CreateErrorString(long code) const {
    const ErrorMessageTable* row = LookupErrorMessageTable(CurrentProgram().osErrorTable, code);
    if (row && row->message)
        return LocalizedText(row->message);
    return LocalizedText(kCouldNotDoThisOperation);
}

std::string FoundationException::CreateExplanationString(long code) const {
    const ErrorMessageTable* row = LookupErrorMessageTable(CurrentProgram().osErrorTable, code);
    if (!row && fExplanation) {
        std::string text = LocalizedText(*fExplanation);
        // A stored text with a percent sign places the code itself; it is never used as a
        // format string, since it may come from anywhere.
        if (text.find('%') != std::string::npos)
            return vardo::FormatWithCode(text, code);
        return text + " " + CodeSuffix(code);
    }
    if (row && row->explanation)
        return LocalizedText(row->explanation);
    return CodeSuffix(code);
}

std::optional<AlertRequest> FoundationException::MakeAlertRequest(
    WindowRef window, short alertType, const char* okText, const char* cancelText,
    AlertPresenter* presenter) const {
    if (fCode == kUserCanceledCode)
        return std::nullopt;
    AlertRequest request;
    request.alertType = alertType;
    request.message = fMessage ? LocalizedText(*fMessage) : CreateErrorString(fCode);
    if (fCode == 1) {
        if (fExplanation)
            request.informative = LocalizedText(*fExplanation);
    } else {
        request.informative = CreateExplanationString(fCode);
    }
    if (fSubject)
        request.informative = (request.informative && !request.informative->empty() ? *request.informative + "\n" : "") +
                              *fSubject;
    if (okText || cancelText) {
        request.hasButtons = true;
        if (okText)
            request.okText = LocalizedText(okText);
        if (cancelText)
            request.cancelText = LocalizedText(cancelText);
    }
    if (window && !(presenter && presenter->IsSheetWindow(window))) {
        request.parent = window;
        // A confirmation sheet answers its own window, which decides what OK means.
        request.commandTarget = alertType == kAlertCautionAlert
                                    ? AlertCommandTarget::ParentWindow
                                    : AlertCommandTarget::Application;
    }
    return request;
}

void FoundationException::ShowStopAlert(WindowRef window) const noexcept {
    ShowAlert(window, kAlertStopAlert, nullptr, nullptr);
}

void FoundationException::ShowCautionAlert(WindowRef window, const char* okText,
                                           const char* cancelText) const noexcept {
    ShowAlert(window, kAlertCautionAlert, okText, cancelText);
}

void FoundationException::ShowNoteAlert(WindowRef window) const noexcept {
    ShowAlert(window, kAlertNoteAlert, nullptr, nullptr);
}

void FoundationException::ShowAlert(WindowRef window, short alertType, const char* okText,
                                    const char* cancelText) const noexcept {
    try {
        AlertPresenter* presenter = CurrentProgram().presenter;
        std::optional<AlertRequest> request =
            MakeAlertRequest(window, alertType, okText, cancelText, presenter);
        if (!request)
            return;
        if (!presenter) {
            std::fputs(request->message.c_str(), stderr);
            if (request->informative) {
                std::fputc('\n', stderr);
                std::fputs(request->informative->c_str(), stderr);
            }
            std::fputc('\n', stderr);
            return;
        }
        if (!presenter->CreateAlert(*request))
            return;
        NotifyToUser();
        presenter->PresentAlert();
    } catch (...) {
        // Showing a failure must not become a failure of its own.
    }
}

void FoundationException::NotifyToUser() const {
    if (auto notify = CurrentProgram().notifyToUser)
        notify(*this);
}

std::string MVModelException::CreateErrorString(long code) const {
    const ErrorMessageTable* row = LookupErrorMessageTable(CurrentProgram().modelTable, code);
    if (row && row->message)
        return LocalizedText(row->message);
    return FoundationException::CreateErrorString(code);
}

std::string MVModelException::CreateExplanationString(long code) const {
    const ErrorMessageTable* row = LookupErrorMessageTable(CurrentProgram().modelTable, code);
    if (row && row->explanation)
        return LocalizedText(row->explanation);
    return FoundationException::CreateExplanationString(code);
}

FoundationException CurrentExceptionAsFoundation() noexcept {
    try {
        throw;
    } catch (const FoundationException& e) {
        return e;
    } catch (OSStatus code) {
        return FoundationException(code, nullptr);
    } catch (OSErr code) {
        return FoundationException(code, nullptr);
    } catch (long code) {
        return FoundationException(code, nullptr);
    } catch (const std::bad_alloc&) {
        return FoundationException(memFullErr, nullptr);
    } catch (...) {
        return FoundationException(-1, nullptr);
    }
}
