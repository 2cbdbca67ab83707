#pragma once

#include "TestUsers.h"

#include <QJsonObject>
#include <utility>

// Two new users with profiles who are friends, made directly in the test database.
std::pair<TestUser, TestUser> createTestFriends();

// The body of a send-plimzet call from one of them to `to`.
QJsonObject plimzetTo(const TestUser &to);
