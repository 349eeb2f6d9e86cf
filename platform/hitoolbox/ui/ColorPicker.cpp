/*
 * Lets the user pick a colour, asking the interaction hook first and showing a Qt dialog only when
 * the hook's answer is negative. Either way an answer of 1 copies the colour back into the
 * caller's record.
 */
#include "hitoolbox/ui/UIInternal.h"

#include "hitoolbox/ColorPicker.h"
#include "hitoolbox/Interaction.h"
#include "toolbox/MacErrors.h"

#include <QColorDialog>
#include <QRgba64>
#include <QWindow>

OSErr PickColor(ColorPickerInfo* info) {
    if (!info)
        return paramErr;
    // Cleared up front because a cancel also returns noErr: this flag alone tells the caller
    // whether a colour was picked.
    info->newColorChosen = false;
    const CMRGBColor start = info->theColor.color.rgb;
    RGBColor colour{start.red, start.green, start.blue};
    vardo::hit::InteractionRequest req;
    req.kind = vardo::hit::InteractionRequest::ColorPicker;
    // The hook works on this local copy, so theColor stays unchanged unless the answer is 1.
    req.color = &colour;
    SInt32 answer = vardo::hit::AskInteractionHook(req);
    if (answer < 0) {
        vardo::hit::EnsureApplication();
        // The same dialog on every desktop, so its geometry does not follow the theme.
        QColorDialog dialog(QColor(QRgba64::fromRgba64(start.red, start.green, start.blue, 0xFFFF)));
        dialog.setOption(QColorDialog::DontUseNativeDialog);
        dialog.setWindowModality(Qt::ApplicationModal);
        // A dialog of the window in front, which the window manager keeps above that window.
        if (WindowRef front = FrontNonFloatingWindow(); front && vardo::hit::WindowQWidget(front)) {
            auto* owner = static_cast<QWidget*>(vardo::hit::WindowQWidget(front));
            // winId() forces the native window into being; until then windowHandle() may be null.
            owner->winId();
            dialog.winId();
            dialog.windowHandle()->setTransientParent(owner->windowHandle());
        }
        answer = dialog.exec() == QDialog::Accepted ? 1 : 0;
        if (answer == 1) {
            // Both sides use 16-bit channels, 0 to 65535, so no scaling is needed.
            const QRgba64 chosen = dialog.currentColor().rgba64();
            colour = RGBColor{chosen.red(), chosen.green(), chosen.blue()};
        }
    }
    if (answer == 1) {
        info->theColor.color.rgb = CMRGBColor{colour.red, colour.green, colour.blue};
        info->newColorChosen = true;
    }
    return noErr;
}
