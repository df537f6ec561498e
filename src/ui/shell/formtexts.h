#pragma once
// Captions of the windows' own controls (labels, buttons, group boxes, tab sheets), in
// Chinese and English, looked up by the control's object name. They play the part of the
// translated form resources: the language loaded at start-up picks the set. Message texts
// come from the string table (common/strings.h), not from here.
#include <QString>

// The caption of the control named objectName in the active language; the name itself when
// the table has no entry (a missing caption shows up at once in the window).
QString FormText(const char* objectName);
