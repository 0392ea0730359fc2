#pragma once
// --demo: a simulated terminal inside the console's own process, so the console can be tried without one.
#include <memory>

class TfrmFaceOpenDemo;
namespace vantor::sim {
class TSimulator;
}

// Starts one simulated terminal on 127.0.0.1 (HTTP 8090, FTP 8010, a few sample records), fills "设备IP",
// both password boxes and the three callback addresses so they point at it and at the console's listener,
// starts the listener and prints one line saying so. The terminal posts its heartbeats to the listener at
// once and every 30 s, and the site knows it as "演示终端" (in a demo site file of its own unless
// `siteGiven`). On failure prints why and returns nothing. The terminal must be destroyed before the window.
std::unique_ptr<vantor::sim::TSimulator> StartDemo(TfrmFaceOpenDemo& window, bool siteGiven = false);
