// Window teardown: the background work goes first, while every control it might touch still exists.
#include <QTimer>

#include "app/FaceOpenDemo.h"
#include "cloudpage/CloudPage.h"
#include "link/TcpLink.h"

void TfrmFaceOpenDemo::StopBackgroundWork() {
    // Each of these stops its threads and waits for them; none waits on the GUI thread.
    cloudPage.reset();
    IdTCPClient1.reset();
    listenerPage_->Stop();
    tmrTcpLink->stop();
}
