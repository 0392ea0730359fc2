// Window teardown: the background work goes first, while every control it might touch still exists.
#include "app/FaceOpenDemo.h"
#include "cloudpage/CloudPage.h"
#include "link/TcpLink.h"
#include "listener/CallbackListener.h"
#include "core/GuiHandOff.h"

void TfrmFaceOpenDemo::StopBackgroundWork() {
    // Each of these stops its threads and waits for them; none waits on the GUI thread.
    cloudPage.reset();
    IdTCPClient1.reset();  // its reconnect timer with it
    tmrTcpLink = nullptr;
    if (IdHTTPServer1) IdHTTPServer1->Stop();
    IdHTTPServer1.reset();
    listenerPrints_.reset();
}
