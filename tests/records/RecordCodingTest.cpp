/*
 * Tests the JSON coding of the record types: each T::fromJson must either equal an expected value
 * or throw DecodingError, and the checkDecoding helper runs named tables of such cases. The cases
 * fix which keys are required and which may be null or missing, and show that extra keys are
 * ignored and enum raw strings match case-sensitively. toJson leaves absent optionals out, so
 * decoded rows encode back to their input. List decoding fails as a whole on one bad row, and the
 * enum helpers round-trip in declaration order.
 */
#include "TestPrinting.h"
#include "records/DecodingError.h"
#include "records/Friend.h"
#include "records/FriendRequest.h"
#include "records/JsonFields.h"
#include "records/Plimzet.h"
#include "records/PlimzetWithProfiles.h"
#include "records/Profile.h"
#include "records/SavedSendSettings.h"
#include "records/SendResponse.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>
#include <vector>

using namespace plimzet;

namespace {

// expected == nullopt means the decoding must fail with a DecodingError.
template <typename T> struct DecodeCase {
    // Fed to SCOPED_TRACE, so a failing check names its case.
    const char *name;
    const char *json;
    std::optional<T> expected;
};

template <typename T> void checkDecoding(const std::vector<DecodeCase<T>> &cases) {
    for (const DecodeCase<T> &c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject object = parseObject(c.json);
        // An empty result is taken to mean the test's own JSON is broken, so no case can use {} as
        // input. The ASSERT returns from checkDecoding and skips the remaining cases.
        ASSERT_FALSE(object.isEmpty()) << "test JSON does not parse";
        if (c.expected) {
            EXPECT_EQ(T::fromJson(object), *c.expected);
        } else {
            // Any other exception type, or no exception, fails the case.
            EXPECT_THROW(T::fromJson(object), DecodingError);
        }
    }
}

// Reused as the embedded sender profile in the friend-request and plimzet cases. Its JSON form
// there carries no email key, which Profile decoding would require.
const PublicProfile bob{.id = "b0b",
                        .handle = "bob",
                        .display_name = "Bob",
                        .avatar_url = std::nullopt,
                        .created_at = "2026-01-02T03:04:05+00:00"};

// A missing or null style decodes to an absent optional, while a missing or null duration fails.
// Raw strings must match exactly, so "Large" fails. short_ and long_ have trailing underscores
// only in C++; their raw strings are "short" and "long", as the duration list below shows.
TEST(PlimzetSettingsCoding, DecodesPresenceAndRawStrings) {
    checkDecoding<PlimzetSettings>({
        {"all three", R"({"intensity":"large","duration":"short","style":"burst"})",
         PlimzetSettings{PlimzetIntensity::large, PlimzetDuration::short_, PlimzetStyle::burst}},
        {"no style key", R"({"intensity":"tiny","duration":"long"})",
         PlimzetSettings{PlimzetIntensity::tiny, PlimzetDuration::long_, std::nullopt}},
        {"style null", R"({"intensity":"massive","duration":"epic","style":null})",
         PlimzetSettings{PlimzetIntensity::massive, PlimzetDuration::epic, std::nullopt}},
        {"capitalised intensity", R"({"intensity":"Large","duration":"short"})", std::nullopt},
        {"unknown style", R"({"intensity":"large","duration":"short","style":"spiral"})", std::nullopt},
        {"style of the wrong type", R"({"intensity":"large","duration":"short","style":3})", std::nullopt},
        {"duration missing", R"({"intensity":"large"})", std::nullopt},
        {"duration null", R"({"intensity":"large","duration":null})", std::nullopt},
    });
}

// Decoding then encoding must not produce "style":null. The second check demands the key be gone
// entirely, not just compare equal.
TEST(PlimzetSettingsCoding, AbsentStyleIsLeftOutWhenEncoding) {
    const QJsonObject encoded =
        PlimzetSettings::fromJson(parseObject(R"({"intensity":"small","duration":"brief"})")).toJson();
    EXPECT_EQ(encoded, parseObject(R"({"intensity":"small","duration":"brief"})"));
    EXPECT_FALSE(encoded.contains("style"));
}

TEST(ProfileCoding, DecodesPresenceAndTypes) {
    // email "" is a present empty string, which decodes; the cases below show that a missing or
    // null email fails.
    const Profile alice{.id = "a11ce",
                        .email = "",
                        .handle = "alice",
                        .display_name = "Alice",
                        .avatar_url = std::nullopt,
                        .created_at = "2026-01-02T03:04:05.123456+00:00"};
    // A copy differing only in avatar_url, so the second case shows a string avatar decoding into
    // the optional.
    Profile withAvatar = alice;
    withAvatar.avatar_url = "https://example.org/a.png";
    // The second case also shows that unknown keys, even with array values, are skipped rather
    // than rejected.
    checkDecoding<Profile>({
        {"avatar null",
         R"({"id":"a11ce","email":"","handle":"alice","display_name":"Alice","avatar_url":null,
             "created_at":"2026-01-02T03:04:05.123456+00:00"})",
         alice},
        {"avatar set, extra keys ignored",
         R"({"id":"a11ce","email":"","handle":"alice","display_name":"Alice",
             "avatar_url":"https://example.org/a.png","created_at":"2026-01-02T03:04:05.123456+00:00",
             "updated_at":"x","friends":[1,2]})",
         withAvatar},
        {"email missing",
         R"({"id":"a11ce","handle":"alice","display_name":"Alice","created_at":"2026-01-02T03:04:05Z"})",
         std::nullopt},
        {"email null",
         R"({"id":"a11ce","email":null,"handle":"alice","display_name":"Alice","created_at":"t"})",
         std::nullopt},
        {"id of the wrong type",
         R"({"id":7,"email":"","handle":"alice","display_name":"Alice","created_at":"t"})", std::nullopt},
        {"avatar of the wrong type",
         R"({"id":"a","email":"","handle":"alice","display_name":"Alice","avatar_url":false,"created_at":"t"})",
         std::nullopt},
    });
}

TEST(FriendRequestCoding, DecodesOptionalProfilesAndStatus) {
    // Every optional here is absent (responded_at and both profiles); the first two cases show
    // that null and missing keys decode to the same value.
    const FriendRequest bare{.id = "r1",
                             .from_user = "b0b",
                             .to_user = "a11ce",
                             .status = FriendRequestStatus::pending,
                             .created_at = "t1",
                             .responded_at = std::nullopt,
                             .from_profile = std::nullopt,
                             .to_profile = std::nullopt};
    // Differs in three fields at once, so the embedded-sender case checks status, responded_at and
    // the nested profile together.
    FriendRequest withSender = bare;
    withSender.from_profile = bob;
    withSender.status = FriendRequestStatus::accepted;
    withSender.responded_at = "t2";
    // Failing cases: "rejected" is not one of the statuses. An embedded profile without a handle
    // fails the whole request. An array in place of the profile object fails rather than being
    // read as absent.
    checkDecoding<FriendRequest>({
        {"profiles null, responded_at missing",
         R"({"id":"r1","from_user":"b0b","to_user":"a11ce","status":"pending","created_at":"t1",
             "from_profile":null,"to_profile":null})",
         bare},
        {"profiles missing",
         R"({"id":"r1","from_user":"b0b","to_user":"a11ce","status":"pending","created_at":"t1"})", bare},
        {"sender embedded",
         R"({"id":"r1","from_user":"b0b","to_user":"a11ce","status":"accepted","created_at":"t1",
             "responded_at":"t2","from_profile":{"id":"b0b","handle":"bob","display_name":"Bob",
             "avatar_url":null,"created_at":"2026-01-02T03:04:05+00:00"},"to_profile":null})",
         withSender},
        {"status outside the four",
         R"({"id":"r1","from_user":"b0b","to_user":"a11ce","status":"rejected","created_at":"t1"})",
         std::nullopt},
        {"embedded profile without handle",
         R"({"id":"r1","from_user":"b0b","to_user":"a11ce","status":"pending","created_at":"t1",
             "from_profile":{"id":"b0b","display_name":"Bob","created_at":"t"}})",
         std::nullopt},
        {"embedded profile as an array (one-to-many embed)",
         R"({"id":"r1","from_user":"b0b","to_user":"a11ce","status":"pending","created_at":"t1",
             "from_profile":[]})",
         std::nullopt},
    });
}

// List decoding is all-or-nothing: the second row's "PENDING" differs only in case, yet it makes
// decodeList throw although the first row is valid. The first row alone decodes to one element.
TEST(FriendRequestCoding, OneBadRowFailsTheWholeList) {
    const QJsonArray rows = QJsonDocument::fromJson(R"([
        {"id":"r1","from_user":"b0b","to_user":"a11ce","status":"pending","created_at":"t1"},
        {"id":"r2","from_user":"b0b","to_user":"a11ce","status":"PENDING","created_at":"t1"}])")
                                .array();
    EXPECT_THROW(JsonFields::decodeList<FriendRequest>(rows), DecodingError);
    EXPECT_EQ(JsonFields::decodeList<FriendRequest>(QJsonArray{rows.first()}).size(), 1);
}

// decodeList takes a QJsonValue: an object, a null value and a number all throw. An empty array
// gives an empty list, not an error.
TEST(FriendRequestCoding, AnAnswerThatIsNotAListFails) {
    const QJsonObject oneRow = QJsonDocument::fromJson(
                                   R"({"id":"r1","from_user":"b0b","to_user":"a11ce",
                                       "status":"pending","created_at":"t1"})")
                                   .object();
    // The value's type is appended to the message to tell the three iterations apart.
    for (const QJsonValue &answer : {QJsonValue(oneRow), QJsonValue(), QJsonValue(3)})
        EXPECT_THROW(JsonFields::decodeList<FriendRequest>(answer), DecodingError) << answer.type();
    EXPECT_TRUE(JsonFields::decodeList<FriendRequest>(QJsonArray{}).isEmpty());
}

// The emoji is a multi-code-point sequence joined with zero-width joiners, so it must pass through
// decoding as one unchanged string.
TEST(PlimzetCoding, DecodesNestedSettingsAndProfiles) {
    const PlimzetWithProfiles row{
        .id = "p1",
        .from_user = "b0b",
        .to_user = "a11ce",
        .emoji = "👩‍👩‍👧",
        .settings = {PlimzetIntensity::medium, PlimzetDuration::brief, std::nullopt},
        .created_at = "t",
        .from_profile = bob,
        .to_profile = std::nullopt};
    // settings must be a nested object: a JSON string "{}" fails. An unknown intensity inside the
    // object also fails the whole row.
    checkDecoding<PlimzetWithProfiles>({
        {"settings without style, sender embedded",
         R"({"id":"p1","from_user":"b0b","to_user":"a11ce","emoji":"👩‍👩‍👧",
             "settings":{"intensity":"medium","duration":"brief"},"created_at":"t",
             "from_profile":{"id":"b0b","handle":"bob","display_name":"Bob",
                             "created_at":"2026-01-02T03:04:05+00:00"},"to_profile":null})",
         row},
        {"settings as a string",
         R"({"id":"p1","from_user":"b0b","to_user":"a11ce","emoji":"🎉","settings":"{}","created_at":"t"})",
         std::nullopt},
        {"stored intensity unknown",
         R"({"id":"p1","from_user":"b0b","to_user":"a11ce","emoji":"🎉",
             "settings":{"intensity":"huge","duration":"brief"},"created_at":"t"})",
         std::nullopt},
    });
    // Plimzet is decoded from the same kind of row without the profile fields; the emoji key is
    // required.
    checkDecoding<Plimzet>({
        {"realtime insert payload",
         R"({"id":"p1","from_user":"b0b","to_user":"a11ce","emoji":"🎉",
             "settings":{"intensity":"large","duration":"short","style":"rise"},"created_at":"t"})",
         Plimzet{"p1",
                 "b0b",
                 "a11ce",
                 "🎉",
                 {PlimzetIntensity::large, PlimzetDuration::short_, PlimzetStyle::rise},
                 "t"}},
        {"emoji missing",
         R"({"id":"p1","from_user":"b0b","to_user":"a11ce",
             "settings":{"intensity":"large","duration":"short"},"created_at":"t"})",
         std::nullopt},
    });
}

// Decode-then-encode must reproduce the input exactly. Keys absent from the input, such as
// responded_at, to_profile and the embedded avatar_url, must stay absent in the output, and the
// platforms array keeps its order.
TEST(RecordCoding, EncodingRoundTripsAndLeavesAbsentOptionalsOut) {
    const char *request = R"({"id":"r1","from_user":"b0b","to_user":"a11ce","status":"cancelled",
        "created_at":"t1","from_profile":{"id":"b0b","handle":"bob","display_name":"Bob","created_at":"t0"}})";
    EXPECT_EQ(FriendRequest::fromJson(parseObject(request)).toJson(), parseObject(request));

    const char *friendJson = R"({"id":"f","handle":"fay","display_name":"Fay","created_at":"t0",
        "friended_at":"t1","online":true,"platforms":["macos","chrome"]})";
    const Friend fay = Friend::fromJson(parseObject(friendJson));
    EXPECT_EQ(fay.platforms, (QList<ClientPlatform>{ClientPlatform::macos, ClientPlatform::chrome}));
    EXPECT_EQ(fay.toJson(), parseObject(friendJson));
}

// Equality must compare every field: online alone makes two friends unequal, and so does an empty
// avatar string against nullopt.
TEST(RecordEquality, EveryFieldCounts) {
    Friend a{.id = "f",
             .handle = "fay",
             .display_name = "Fay",
             .avatar_url = std::nullopt,
             .created_at = "t0",
             .friended_at = "t1",
             .online = false,
             .platforms = {}};
    Friend b = a;
    EXPECT_EQ(a, b);
    b.online = true;
    EXPECT_NE(a, b);
    b = a;
    b.avatar_url = "";
    EXPECT_NE(a, b) << "an empty avatar is not an absent one";
}

// Unlike PlimzetSettings, SavedSendSettings fails without a style; key order and extra keys do not
// matter.
TEST(SavedSendSettingsCoding, StyleIsRequired) {
    checkDecoding<SavedSendSettings>({
        {"any key order, extra keys", R"({"style":"rise","extra":1,"duration":"brief","intensity":"medium"})",
         SavedSendSettings{PlimzetIntensity::medium, PlimzetDuration::brief, PlimzetStyle::rise}},
        {"style missing", R"({"intensity":"medium","duration":"brief"})", std::nullopt},
    });
}

// Both id and created_at must be present as strings; extra keys are ignored.
TEST(SendResponseCoding, AnswerMustCarryIdAndTimestamp) {
    checkDecoding<SendResponse>({
        {"both keys", R"({"id":"p9","created_at":"t","extra":true})", SendResponse{"p9", "t"}},
        {"timestamp missing", R"({"id":"p9"})", std::nullopt},
        {"id of the wrong type", R"({"id":9,"created_at":"t"})", std::nullopt},
    });
    // JsonFields::parseObject throws on empty input, a top-level array, a top-level string and
    // truncated JSON, so only a JSON object gets through.
    for (const QByteArray &notAnObject :
         {QByteArray(""), QByteArray("[]"), QByteArray("\"ok\""), QByteArray("{")}) {
        SCOPED_TRACE(notAnObject.toStdString());
        EXPECT_THROW(JsonFields::parseObject(notAnObject), DecodingError);
    }
}

// allCases yields cases in declaration order, and PlimzetIntensity has five of them. rawValue and
// enumFromRaw invert each other. Decoding throws on an empty string, a wrong-case raw value and a
// JSON number.
TEST(PlimzetEnums, RawStringsRoundTripInDeclarationOrder) {
    EXPECT_EQ(allCases<PlimzetIntensity>().size(), 5);
    QStringList durations;
    for (PlimzetDuration duration : allCases<PlimzetDuration>()) {
        durations.append(rawValue(duration));
        // Each duration must parse back from its own raw string.
        EXPECT_EQ(enumFromRaw<PlimzetDuration>(rawValue(duration)), duration);
    }
    // The expected lists follow declaration order, so reordering the enums changes what these
    // checks need.
    EXPECT_EQ(durations, (QStringList{"brief", "short", "medium", "long", "epic"}));
    QStringList styles;
    for (PlimzetStyle style : allCases<PlimzetStyle>())
        styles.append(rawValue(style));
    EXPECT_EQ(styles, (QStringList{"rain", "rise", "left", "right", "burst"}));
    EXPECT_EQ(enumFromRaw<ClientPlatform>("macos"), ClientPlatform::macos);
    EXPECT_THROW(enumFromRaw<PlimzetStyle>(""), DecodingError);
    EXPECT_THROW(enumFromRaw<FriendRequestStatus>("Pending"), DecodingError);
    EXPECT_THROW(enumFromJson<PlimzetIntensity>(QJsonValue(1)), DecodingError);
}

} // namespace
