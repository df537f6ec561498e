#pragma once
// One tab of pcAppParams: a parameter file of the open package, captioned with its file name,
// with the editing frame over it.
#include "params/paramset.h"

#include <QWidget>

class TfraValueListEditor;

class TTabSheetAppParam : public QWidget {
    Q_OBJECT
public:
    TTabSheetAppParam(PARAM_SOURCE& source, QWidget* parent);

    QString Caption() const;
    PARAM_SOURCE& Source() const { return source_; }
    TfraValueListEditor* Frame() const { return frame_; }

private:
    PARAM_SOURCE& source_;
    TfraValueListEditor* frame_;
};
