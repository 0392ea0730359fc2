// Window teardown: the background work goes first, while every control it might touch still exists.
#include "app/CloudTestPage.h"
#include "app/FaceOpenDemo.h"
#include "app/LinkPage.h"

void TfrmFaceOpenDemo::StopBackgroundWork() {
    // Each of these stops its threads and waits for them; none waits on the GUI thread.
    cloudTestPage_->Stop();
    linkPage_->Stop();
    tmrTcpLink = nullptr;
    listenerPage_->Stop();
}
