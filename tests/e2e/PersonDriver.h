#pragma once

// The other person's program, run in a child process of the test (see PersonProcess): the
// program as main() runs it, plus a line protocol so that the test can drive its panel and watch
// what it plays without reaching into another process's QML.
//
// Commands, one per line on stdin:
//   signin <email> <handle> <name…>   sign in through the screens and onboard
//   await-ready                      wait for the stored session to bring the program to Ready
//   accept <user id>                 accept the incoming request from that person
//   dnd                              click the bell
//   history                          the emoji of the plimzets sent to this person, newest first
//   history-ids                      the ids of the last 200 plimzets sent to this person
//   state                            the phase, whether offline, whether the subscription is joined
//   network-back | woke              the desktop reports the network's return | a wake-up
//   joined                           whether the realtime subscription is joined
//   quiet                            wait until no overlay is shown (a play has ended)
//   quit                             "Quit Plimzet" from the menu; the process then ends
// Answers and events, one per line on stdout (times are milliseconds since the epoch):
//   ready <user id> | accepted | dnd <0|1> | history <emoji…> | history-ids <id…> | joined <0|1>
//   | state <phase> <offline 0|1> <joined 0|1> | quiet | failed <why>
//   handled <count> <time>   the core took an incoming plimzet (counted in history)
//   played <time>            the core handed it to the overlays
//   frame <time>             the first frame of the main display's overlay after that was drawn
//   delivered <id> <outcome> <live|caught-up> <time>
//                            what became of one plimzet: played, muted, blocked, dnd, announced
namespace PersonDriver {

// True in the child process (PLIMZET_E2E_PERSON is set).
bool isPersonProcess();
// Runs the program and the protocol until "quit"; the exit status.
int run();

} // namespace PersonDriver
