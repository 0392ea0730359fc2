/*
 * Wires push buttons of the main form to the form's own parameterless click handlers, one handler
 * per button. It dereferences the widgets through ui, so they must be created before it runs, and
 * a second call would make each click run its handler twice.
 */
#include <QPushButton>

#include "app/FaceOpenDemo.h"
#include "ui_FaceOpenDemo.h"

// Connects the buttons of the persons, faces, access-rule and query groups.
void TfrmFaceOpenDemo::ConnectPersonHandlers() {
    auto on = [this](QPushButton* button, void (TfrmFaceOpenDemo::*handler)()) {
        // The form is the receiver, so Qt drops these connections when it is destroyed; the
        // signal's checked flag is discarded because the handlers take no argument.
        connect(button, &QPushButton::clicked, this, handler);
    };
    on(ui->BitBtn29, &TfrmFaceOpenDemo::BitBtn29Click);
    on(ui->BitBtn79, &TfrmFaceOpenDemo::BitBtn79Click);
    on(ui->BitBtn30, &TfrmFaceOpenDemo::BitBtn30Click);
    on(ui->BitBtn31, &TfrmFaceOpenDemo::BitBtn31Click);
    on(ui->BitBtn69, &TfrmFaceOpenDemo::BitBtn69Click);
    on(ui->BitBtn47, &TfrmFaceOpenDemo::BitBtn47Click);
    on(ui->BitBtn32, &TfrmFaceOpenDemo::BitBtn32Click);
    on(ui->BitBtn80, &TfrmFaceOpenDemo::BitBtn80Click);
    on(ui->BitBtn34, &TfrmFaceOpenDemo::BitBtn34Click);
    on(ui->BitBtn33, &TfrmFaceOpenDemo::BitBtn33Click);
    on(ui->BitBtn70, &TfrmFaceOpenDemo::BitBtn70Click);
    on(ui->BitBtn71, &TfrmFaceOpenDemo::BitBtn71Click);
    on(ui->BitBtn72, &TfrmFaceOpenDemo::BitBtn72Click);
    on(ui->BitBtn73, &TfrmFaceOpenDemo::BitBtn73Click);
    on(ui->BitBtn43, &TfrmFaceOpenDemo::BitBtn43Click);
    on(ui->BitBtn77, &TfrmFaceOpenDemo::BitBtn77Click);
    on(ui->BitBtn44, &TfrmFaceOpenDemo::BitBtn44Click);
    on(ui->BitBtn66, &TfrmFaceOpenDemo::BitBtn66Click);
    on(ui->BitBtn62, &TfrmFaceOpenDemo::BitBtn62Click);
}
