#pragma once

#include <QtGlobal>

namespace plimzet::server {

// The process's limit on open file descriptors. Every client connection takes one, so the server
// raises the soft limit to the hard one at start, and caps its connections a margin below it: the
// margin leaves descriptors for the database connections, the embedded cluster's pipes and the
// files the server opens, so that running out shows as a 503, not as failures elsewhere.
namespace OpenFileLimit {

// Raises the soft limit to the hard limit where it is lower; returns the soft limit now in force.
qint64 raiseToHard();

// How many client connections a process with this descriptor limit serves at once.
int connectionCap(qint64 limit, int poolConnections);

} // namespace OpenFileLimit

} // namespace plimzet::server
