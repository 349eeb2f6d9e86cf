// What the trim and transition dialogs share: the duration field read in tenths of a second
// and written in the editor's number format, the preview box fitted with the controls under it
// moved up, the check whether an item's new range cuts what it carries, and the caution sheet
// that asks before clipping.
#pragma once

#include "cineloom/ui/dialogs/EditingDialog.h"

#include "corefoundation/CFString.h"
#include "hitoolbox/Controls.h"

#include <vector>

class CineloomModel;

// The field's number in the editor's real input format, cut to tenths toward zero (2.47 is
// 2.4); false when the text is no number.
bool ReadTenthsField(ControlRef field, double* value);
// Writes the value into the field in the editor's real output format.
void WriteRealField(ControlRef field, double value);
// Keeps a value within lower..upper and snaps it to a limit within 0.01.
double ClampAndSnap(double value, double lower, double upper);
// FitPreviewArea; then the movers keep their recorded left and right and move up as far as the
// box lost in height, and with shrinkWindow the window's content bottom rises as far.
OSStatus FitTrimPreviewArea(const RecordedLayout& layout, SInt32 boxID,
                            const std::vector<SInt32>& followers,
                            const std::vector<SInt32>& movers, bool shrinkWindow);
// Whether the item's present range cuts its text or effect, the transition out of it, or (for
// an item after the first) the transition into it.
bool IsItemRangeCut(CineloomModel* model, short item);
// The caution sheet on the window asking before what the new range cuts is clipped; its OK and
// Cancel come back to the window as 'ok  ' and 'not!'.
void ShowTrimCaution(WindowRef window);
// A play length as minutes, seconds, the locale's decimal separator and tenths ("1:23.5").
std::string TrimLengthText(double seconds);
