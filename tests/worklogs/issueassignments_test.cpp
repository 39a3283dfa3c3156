#include "worklogs/issueassignments.h"

#include "support/testenv.h"
#include "worklogbuilders.h"
#include "worklogs/namedfailure.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

using namespace wl;

namespace
{

const QString kSite = S("https://acme.atlassian.net");

struct InputCase {
    const char *input;
    const char *expected; // nullptr: refused
    const char *site = "https://acme.atlassian.net";
};
void PrintTo(const InputCase &c, std::ostream *os)
{
    *os << '"' << c.input << "\" on " << c.site;
}
class IssueFromInput : public ::testing::TestWithParam<InputCase>
{
};

// This decides which address the program later opens, so refusals matter as much as acceptances.
TEST_P(IssueFromInput, AcceptsKeysAndBrowseAddressesOfTheSiteOnly)
{
    const QString result = IssueAssignments::issueFromInput(S(GetParam().input), S(GetParam().site));
    EXPECT_EQ(result, GetParam().expected ? S(GetParam().expected) : QString());
    EXPECT_EQ(result.isNull(), GetParam().expected == nullptr);
}
INSTANTIATE_TEST_SUITE_P(Accepted, IssueFromInput,
    ::testing::Values(InputCase {"abc-12", "ABC-12"}, InputCase {"  A_1-9\n", "A_1-9"},
        InputCase {"abc-12", "ABC-12", ""}, InputCase {"https://acme.atlassian.net/browse/abc-12", "ABC-12"},
        InputCase {"HTTPS://ACME.Atlassian.net:443/browse/ABC-12", "ABC-12"},
        InputCase {"https://acme.atlassian.net/browse/ABC-12", "ABC-12", "https://acme.atlassian.net:443"},
        InputCase {"https://acme.atlassian.net:8443/browse/ABC-12", "ABC-12", "https://acme.atlassian.net:8443/"},
        InputCase {"https://acme.atlassian.net/browse/ABC-12?focusedCommentId=5#c5", "ABC-12"},
        InputCase {"https://acme.atlassian.net/browse/ABC%2D12/", "ABC-12"}));
INSTANTIATE_TEST_SUITE_P(Refused, IssueFromInput,
    ::testing::Values(InputCase {"http://acme.atlassian.net/browse/ABC-12", nullptr},
        InputCase {"javascript://acme.atlassian.net/browse/ABC-12", nullptr},
        InputCase {"https://other.atlassian.net/browse/ABC-12", nullptr},
        InputCase {"https://acme.atlassian.net.evil.example/browse/ABC-12", nullptr},
        InputCase {"https://acme.atlassian.net:8443/browse/ABC-12", nullptr},
        InputCase {"https://acme.atlassian.net/browse/ABC-12", nullptr, "https://acme.atlassian.net:8443"},
        InputCase {"https://user@acme.atlassian.net/browse/ABC-12", nullptr},
        InputCase {"https://user:secret@acme.atlassian.net/browse/ABC-12", nullptr},
        InputCase {"https://@acme.atlassian.net/browse/ABC-12", nullptr},
        InputCase {"https://acme.atlassian.net:443@evil.example/browse/ABC-12", nullptr},
        InputCase {"https://acme.atlassian.net/browse/ABC-12/comments", nullptr},
        InputCase {"https://acme.atlassian.net/jira/browse/ABC-12", nullptr},
        InputCase {"https://acme.atlassian.net//browse/ABC-12", nullptr},
        InputCase {"https://acme.atlassian.net/issues/ABC-12", nullptr},
        InputCase {"https://acme.atlassian.net/browse/ABC-12%0A", nullptr},
        InputCase {"https://acme.atlassian.net/browse/ABC-12", nullptr, ""},
        InputCase {"https://acme.atlassian.net/browse/ABC-12", nullptr, "acme.atlassian.net"},
        InputCase {"1ABC-2", nullptr}, InputCase {"ABC12", nullptr}, InputCase {"ABC-", nullptr},
        InputCase {"ABC-12 extra", nullptr},
        InputCase {"ABC\xe2\x80\x93"
                   "12",
            nullptr},
        InputCase {"ABC-12\nDEF-3", nullptr}, InputCase {"", nullptr}));

class Assignments : public EngineTest
{
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        m_dir = testenv::freshDir(S("assignments"));
    }
    QString file() const { return QDir(m_dir).filePath(S("issue-assignments.plist")); }
    QByteArray bytes() const
    {
        QFile f(file());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    template<typename Call> void expectFailure(Call call, const char *reason)
    {
        try {
            call();
            ADD_FAILURE() << "no failure";
        } catch (const NamedFailure &failure) {
            EXPECT_EQ(failure.name(), S("Assignments"));
            EXPECT_EQ(failure.reason(), reason ? S(reason) : failure.reason());
            EXPECT_FALSE(failure.reason().isEmpty());
        }
    }

    QString m_dir;
    QVariantMap m_session = session(local(2026, 3, 2, 9, 0), 3600000, "Unassigned", "  Fix  Login\nbug ", 42);
};

TEST_F(Assignments, PrecedenceIsSessionThenCapturedThenRule)
{
    IssueAssignments store(m_dir);
    store.saveSession(m_session, kSite, S("RULE-1"), QString(), true, true);
    EXPECT_EQ(IssueAssignments::normalizedDescription(S("  Fix \t Login\nbug ")), S("fix login bug"));
    const QVariantMap other = with(m_session, {{"local_id", 43}, {"description", S("fix login BUG")}});
    store.saveSession(other, kSite, QString(), S("my words"), false, false);

    QVariantMap resolved = store.resolve(other, kSite);
    EXPECT_EQ(str(resolved, "issue"), S("RULE-1"));
    EXPECT_EQ(str(resolved, "assignment"), S("Description rule"));
    EXPECT_EQ(get(resolved, "aggregate_daily"), true);
    EXPECT_EQ(str(resolved, "aggregate_description"), S("fix login bug"));
    EXPECT_EQ(str(resolved, "comment"), S("my words"));
    EXPECT_EQ(get(resolved, "comment_custom"), true);

    // The captured issue deliberately wins over a rule.
    resolved = store.resolve(with(other, {{"issue", S("CAP-9")}}), kSite);
    EXPECT_EQ(str(resolved, "issue"), S("CAP-9"));
    EXPECT_EQ(str(resolved, "assignment"), S("Captured issue"));

    // Rules of one site never apply to another.
    resolved = store.resolve(other, S("https://other.atlassian.net"));
    EXPECT_EQ(str(resolved, "issue"), S("Unassigned"));
    EXPECT_FALSE(resolved.contains(S("assignment")));
    EXPECT_EQ(str(resolved, "comment"), S("fix login BUG"));

    // An empty site only drops the exclusion.
    EXPECT_EQ(store.resolve(with(m_session, {{"jira_exclusion", rec({{"kind", S("ignore")}})}}), QString()), m_session);

    // Saving for all turns the session's own issue into a rule.
    store.saveSession(m_session, kSite, S("ONE-1"), QString(), false, false);
    EXPECT_EQ(str(store.resolve(m_session, kSite), "assignment"), S("This session"));
    store.saveSession(m_session, kSite, S("ALL-2"), QString(), true, false);
    EXPECT_EQ(str(store.resolve(m_session, kSite), "issue"), S("ALL-2"));
    ASSERT_EQ(store.rules().size(), 1);
    EXPECT_EQ(str(at(store.rules(), 0), "label"), S("Fix  Login\nbug"));
}

// The window resolves copies it already resolved; the issue captured from the tracker is remembered in
// "original_issue", so an issue that came from a rule is never mistaken for a captured one.
TEST_F(Assignments, ResolvingAgainStartsFromTheCapturedIssue)
{
    IssueAssignments store(m_dir);
    store.saveSession(m_session, kSite, S("RULE-1"), QString(), true, false);
    const QVariantMap once = store.resolve(m_session, kSite);
    EXPECT_EQ(str(once, "issue"), S("RULE-1"));
    EXPECT_EQ(str(once, "original_issue"), S("Unassigned"));
    EXPECT_EQ(get(once, "aggregate_daily"), false);
    store.deleteRule(at(store.rules(), 0));
    const QVariantMap again = store.resolve(once, kSite);
    EXPECT_EQ(str(again, "issue"), S("Unassigned"));
    EXPECT_FALSE(again.contains(S("assignment")));
}

TEST_F(Assignments, FrozenSessionKeepsWhatWasPostedAndIsNotRewritten)
{
    IssueAssignments store(m_dir);
    store.setExclusion(rec({{"kind", S("ignore")}}), m_session, kSite);
    store.freezeSession(m_session, kSite, S("POST-1"), QString());
    const QByteArray before = bytes();
    store.saveSession(m_session, kSite, S("OTHER-2"), S("new"), false, false);
    store.removeOverride(m_session, kSite);
    EXPECT_EQ(bytes(), before);

    const QVariantMap resolved = IssueAssignments(m_dir).resolve(m_session, kSite);
    EXPECT_EQ(str(resolved, "issue"), S("POST-1"));
    EXPECT_EQ(get(resolved, "comment"), S(""));
    EXPECT_EQ(get(resolved, "comment_custom"), true);
    EXPECT_EQ(str(resolved, "assignment"), S("Submission recorded"));
    EXPECT_EQ(get(resolved, "assignment_locked"), true);
    EXPECT_FALSE(resolved.contains(S("jira_exclusion")));
}

TEST_F(Assignments, ExclusionNeedsASiteAndSurvivesReopening)
{
    IssueAssignments store(m_dir);
    const QVariantMap exclusion
        = rec({{"kind", S("manual")}, {"issue", S("ABC-1")}, {"worklog_id", S("10001")}, {"seconds", qint64(600)}});
    expectFailure([&] { store.setExclusion(exclusion, m_session, QString()); }, "Select a Jira site first.");
    EXPECT_FALSE(QFile::exists(file()));

    store.saveSession(m_session, kSite, S("ABC-1"), S("c"), false, false);
    store.setExclusion(exclusion, m_session, kSite);
    store.removeOverride(m_session, kSite); // drops the issue, keeps comment and exclusion
    const QVariantMap resolved = IssueAssignments(m_dir).resolve(m_session, kSite);
    EXPECT_EQ(get(resolved, "jira_exclusion").toMap(), exclusion);
    EXPECT_EQ(get(get(resolved, "jira_exclusion").toMap(), "seconds").typeId(), QMetaType::LongLong);
    EXPECT_EQ(str(resolved, "comment"), S("c"));
    EXPECT_EQ(str(resolved, "issue"), S("Unassigned"));
    store.setExclusion({}, m_session, kSite);
    EXPECT_FALSE(store.resolve(m_session, kSite).contains(S("jira_exclusion")));
}

TEST_F(Assignments, RulesAreSortedEditedAndLabelled)
{
    IssueAssignments store(m_dir);
    for (const auto &[site, description, issue] : {std::tuple {"https://b.example", "beta", "B-1"},
             {"https://a.example", "zeta", "Z-1"}, {"https://a.example", "alpha", "A-1"}})
        store.saveSession(session(local(2026, 3, 2, 9, 0), 60000, "Unassigned", description), S(site), S(issue),
            QString(), true, false);
    QStringList order;
    for (const QVariant &rule : store.rules())
        order << str(rule.toMap(), "issue");
    EXPECT_EQ(order, (QStringList {S("A-1"), S("Z-1"), S("B-1")}));

    const QVariantMap rule = with(at(store.rules(), 0), {{"label", QVariant()}});
    store.updateRule(rule, S("A-2"));
    store.updateRule(rule, true);
    store.adoptLabelsFromSessions({session(local(2026, 3, 2, 9, 0), 1, "X", " ALPHA ")});
    EXPECT_EQ(
        at(store.rules(), 0), with(rule, {{"issue", S("A-2")}, {"aggregate_daily", true}, {"label", S("ALPHA")}}));
    store.deleteRule(rule);
    store.updateRule(rule, false); // no rule under the key any more: nothing happens
    EXPECT_EQ(store.rules().size(), 2);
}

TEST_F(Assignments, UnreadableFileRefusesToStartAndStaysAsItWas)
{
    for (const QByteArray &content : {QByteArray("not a property list"), QByteArray("[1, 2]"), QByteArray(""),
             QByteArray(R"({"rules": [1], "sessions": {}})"), QByteArray(R"({"sessions": "x"})")}) {
        QFile f(file());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        f.close();
        expectFailure([&] { IssueAssignments store(m_dir); },
            "Issue assignments are unreadable. Restore the local file before editing.");
        EXPECT_EQ(bytes(), content);
    }
}

TEST_F(Assignments, WritesWholeFileOwnerOnlyAndAFailedWriteLeavesMemoryAsItWas)
{
    IssueAssignments store(m_dir);
    store.saveSession(m_session, kSite, S("ABC-1"), QString(), false, false);
    struct stat status {
    };
    ASSERT_EQ(::stat(QFile::encodeName(file()).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(QDir(m_dir).entryList(QDir::Files | QDir::Hidden), QStringList {S("issue-assignments.plist")});

    // The folder becomes a plain file, so nothing can be written inside it (read-only folders do not stop root).
    ASSERT_TRUE(QDir(m_dir).removeRecursively());
    QFile blocker(m_dir);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    expectFailure([&] { store.saveSession(m_session, kSite, S("XYZ-9"), S("lost"), true, true); }, nullptr);
    const QVariantMap resolved = store.resolve(m_session, kSite);
    EXPECT_EQ(str(resolved, "issue"), S("ABC-1"));
    EXPECT_EQ(get(resolved, "comment_custom"), false);
    EXPECT_TRUE(store.rules().isEmpty());
}

} // namespace
