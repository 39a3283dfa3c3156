#include "worklogs/issueassignments.h"

#include "platform/failure.h"
#include "support/testenv.h"
#include "worklogbuilders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

using namespace wl;

namespace
{

const QString kSite = QStringLiteral("https://acme.atlassian.net");

struct InputCase {
    const char *input;
    const char *site;
    const char *expected; // nullptr: refused
};
void PrintTo(const InputCase &c, std::ostream *os)
{
    *os << '"' << c.input << "\" on " << c.site;
}

class IssueFromInput : public ::testing::TestWithParam<InputCase>
{
};

TEST_P(IssueFromInput, AcceptsKeysAndBrowseAddressesOfTheSiteOnly)
{
    const InputCase c = GetParam();
    const QString result = IssueAssignments::issueFromInput(QString::fromUtf8(c.input), QString::fromUtf8(c.site));
    if (c.expected)
        EXPECT_EQ(result, QString::fromUtf8(c.expected));
    else
        EXPECT_TRUE(result.isNull()) << result.toStdString();
}

constexpr const char *kAcme = "https://acme.atlassian.net";

INSTANTIATE_TEST_SUITE_P(Accepted, IssueFromInput,
    ::testing::Values(InputCase {"abc-12", kAcme, "ABC-12"}, InputCase {"  ABC-12\n", kAcme, "ABC-12"},
        InputCase {"a_1-9", kAcme, "A_1-9"}, InputCase {"abc-12", "", "ABC-12"},
        InputCase {"https://acme.atlassian.net/browse/abc-12", kAcme, "ABC-12"},
        InputCase {"HTTPS://ACME.Atlassian.net/browse/ABC-12", kAcme, "ABC-12"},
        InputCase {"https://acme.atlassian.net:443/browse/ABC-12", kAcme, "ABC-12"},
        InputCase {"https://acme.atlassian.net/browse/ABC-12", "https://acme.atlassian.net:443", "ABC-12"},
        InputCase {"https://acme.atlassian.net:8443/browse/ABC-12", "https://acme.atlassian.net:8443/", "ABC-12"},
        InputCase {"https://acme.atlassian.net/browse/ABC-12?focusedCommentId=5#c5", kAcme, "ABC-12"},
        InputCase {"https://acme.atlassian.net/browse/ABC-12/", kAcme, "ABC-12"},
        InputCase {"https://acme.atlassian.net/browse/ABC%2D12", kAcme, "ABC-12"}));

INSTANTIATE_TEST_SUITE_P(Refused, IssueFromInput,
    ::testing::Values(InputCase {"http://acme.atlassian.net/browse/ABC-12", kAcme, nullptr},
        InputCase {"ftp://acme.atlassian.net/browse/ABC-12", kAcme, nullptr},
        InputCase {"javascript://acme.atlassian.net/browse/ABC-12", kAcme, nullptr},
        InputCase {"https://other.atlassian.net/browse/ABC-12", kAcme, nullptr},
        InputCase {"https://acme.atlassian.net.evil.example/browse/ABC-12", kAcme, nullptr},
        InputCase {"https://acme.atlassian.net:8443/browse/ABC-12", kAcme, nullptr},
        InputCase {"https://acme.atlassian.net/browse/ABC-12", "https://acme.atlassian.net:8443", nullptr},
        InputCase {"https://user@acme.atlassian.net/browse/ABC-12", kAcme, nullptr},
        InputCase {"https://user:secret@acme.atlassian.net/browse/ABC-12", kAcme, nullptr},
        InputCase {"https://@acme.atlassian.net/browse/ABC-12", kAcme, nullptr},
        InputCase {"https://acme.atlassian.net:443@evil.example/browse/ABC-12", kAcme, nullptr},
        InputCase {"https://acme.atlassian.net/browse/ABC-12/comments", kAcme, nullptr},
        InputCase {"https://acme.atlassian.net/jira/browse/ABC-12", kAcme, nullptr},
        InputCase {"https://acme.atlassian.net//browse/ABC-12", kAcme, nullptr},
        InputCase {"https://acme.atlassian.net/issues/ABC-12", kAcme, nullptr},
        InputCase {"https://acme.atlassian.net/browse/", kAcme, nullptr},
        InputCase {"https://acme.atlassian.net/browse/ABC-12%0A", kAcme, nullptr},
        InputCase {"https://acme.atlassian.net/browse/ABC-12%2F3", kAcme, nullptr},
        InputCase {"https://acme.atlassian.net/browse/ABC-12", "", nullptr},
        InputCase {"https://acme.atlassian.net/browse/ABC-12", "acme.atlassian.net", nullptr},
        InputCase {"https:///browse/ABC-12", "https:///", nullptr}, InputCase {"1ABC-2", kAcme, nullptr},
        InputCase {"ABC12", kAcme, nullptr}, InputCase {"ABC-", kAcme, nullptr}, InputCase {"-12", kAcme, nullptr},
        InputCase {"ABC-12 extra", kAcme, nullptr}, InputCase {"ABC-1x", kAcme, nullptr},
        InputCase {"ABC\xe2\x80\x93"
                   "12",
            kAcme, nullptr},
        InputCase {"ABC-12\nDEF-3", kAcme, nullptr}, InputCase {"", kAcme, nullptr}));

TEST(NormalizedDescription, CollapsesWhiteSpaceAndLowerCases)
{
    EXPECT_EQ(IssueAssignments::normalizedDescription(QStringLiteral("  Fix \t Login\nbug ")),
        QStringLiteral("fix login bug"));
    EXPECT_EQ(IssueAssignments::normalizedDescription(QStringLiteral(" \n ")), QStringLiteral(""));
}

class Assignments : public EngineTest
{
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        m_dir = testenv::freshDir(QStringLiteral("assignments"));
    }
    QString file() const { return QDir(m_dir).filePath(QStringLiteral("issue-assignments.plist")); }
    QByteArray fileBytes() const
    {
        QFile f(file());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QString m_dir;
    QVariantMap m_session = session(
        local(2026, 3, 2, 9, 0), 3600000, QStringLiteral("Unassigned"), QStringLiteral("  Fix  Login\nbug "), 42);
};

TEST_F(Assignments, CapturedIssueWinsOverDescriptionRule)
{
    IssueAssignments store(m_dir);
    store.saveSession(m_session, kSite, QStringLiteral("RULE-1"), QString(), true, true);
    QVariantMap captured = m_session;
    captured.insert(QStringLiteral("issue"), QStringLiteral("CAP-9"));
    const QVariantMap resolved = store.resolve(captured, kSite);
    EXPECT_EQ(resolved.value(QStringLiteral("issue")), QStringLiteral("CAP-9"));
    EXPECT_EQ(resolved.value(QStringLiteral("assignment")), QStringLiteral("Captured issue"));
    EXPECT_FALSE(resolved.contains(QStringLiteral("aggregate_daily")));
}

TEST_F(Assignments, RuleGivesIssueWhileOverrideGivesComment)
{
    IssueAssignments store(m_dir);
    store.saveSession(m_session, kSite, QStringLiteral("RULE-1"), QString(), true, true);
    QVariantMap other = m_session;
    other.insert(QStringLiteral("local_id"), 43);
    other.insert(QStringLiteral("description"), QStringLiteral("fix login BUG"));
    store.saveSession(other, kSite, QString(), QStringLiteral("my words"), false, false);

    const QVariantMap resolved = store.resolve(other, kSite);
    EXPECT_EQ(resolved.value(QStringLiteral("issue")), QStringLiteral("RULE-1"));
    EXPECT_EQ(resolved.value(QStringLiteral("original_issue")), QStringLiteral("Unassigned"));
    EXPECT_EQ(resolved.value(QStringLiteral("assignment")), QStringLiteral("Description rule"));
    EXPECT_EQ(resolved.value(QStringLiteral("aggregate_daily")), true);
    EXPECT_EQ(resolved.value(QStringLiteral("aggregate_description")), QStringLiteral("fix login bug"));
    EXPECT_EQ(resolved.value(QStringLiteral("comment")), QStringLiteral("my words"));
    EXPECT_EQ(resolved.value(QStringLiteral("comment_custom")), true);

    // Rules of one site never apply to another.
    const QVariantMap elsewhere = store.resolve(other, QStringLiteral("https://other.atlassian.net"));
    EXPECT_EQ(elsewhere.value(QStringLiteral("issue")), QStringLiteral("Unassigned"));
    EXPECT_FALSE(elsewhere.contains(QStringLiteral("assignment")));
    EXPECT_EQ(elsewhere.value(QStringLiteral("comment")), QStringLiteral("fix login BUG"));
    EXPECT_EQ(elsewhere.value(QStringLiteral("comment_custom")), false);
}

TEST_F(Assignments, EmptySiteOnlyDropsTheExclusion)
{
    IssueAssignments store(m_dir);
    QVariantMap withExclusion = m_session;
    withExclusion.insert(
        QStringLiteral("jira_exclusion"), QVariantMap {{QStringLiteral("kind"), QStringLiteral("ignore")}});
    EXPECT_EQ(store.resolve(withExclusion, QString()), m_session);
}

TEST_F(Assignments, SavingForAllTurnsTheSessionIssueIntoARule)
{
    IssueAssignments store(m_dir);
    store.saveSession(m_session, kSite, QStringLiteral("ONE-1"), QString(), false, false);
    EXPECT_EQ(store.resolve(m_session, kSite).value(QStringLiteral("assignment")), QStringLiteral("This session"));
    store.saveSession(m_session, kSite, QStringLiteral("ALL-2"), QString(), true, false);
    const QVariantMap resolved = store.resolve(m_session, kSite);
    EXPECT_EQ(resolved.value(QStringLiteral("issue")), QStringLiteral("ALL-2"));
    EXPECT_EQ(resolved.value(QStringLiteral("assignment")), QStringLiteral("Description rule"));

    const QVariantList rules = store.rules();
    ASSERT_EQ(rules.size(), 1);
    const QVariantMap rule = rules.first().toMap();
    EXPECT_EQ(rule.value(QStringLiteral("label")), QStringLiteral("Fix  Login\nbug"));
    EXPECT_EQ(rule.value(QStringLiteral("description")), QStringLiteral("fix login bug"));
    EXPECT_EQ(rule.value(QStringLiteral("site")), kSite);
}

TEST_F(Assignments, FrozenSessionKeepsWhatWasPostedAndIsNotRewritten)
{
    IssueAssignments store(m_dir);
    store.freezeSession(m_session, kSite, QStringLiteral("POST-1"), QString());
    const QByteArray before = fileBytes();
    store.saveSession(m_session, kSite, QStringLiteral("OTHER-2"), QStringLiteral("new"), false, false);
    store.removeOverride(m_session, kSite);
    EXPECT_EQ(fileBytes(), before);

    const QVariantMap resolved = store.resolve(m_session, kSite);
    EXPECT_EQ(resolved.value(QStringLiteral("issue")), QStringLiteral("POST-1"));
    EXPECT_EQ(resolved.value(QStringLiteral("comment")), QStringLiteral(""));
    EXPECT_EQ(resolved.value(QStringLiteral("comment_custom")), true);
    EXPECT_EQ(resolved.value(QStringLiteral("assignment")), QStringLiteral("Submission recorded"));
    EXPECT_EQ(resolved.value(QStringLiteral("assignment_locked")), true);
}

TEST_F(Assignments, ExclusionNeedsASiteAndSurvivesRemovingTheIssue)
{
    IssueAssignments store(m_dir);
    const QVariantMap exclusion {{QStringLiteral("kind"), QStringLiteral("manual")},
        {QStringLiteral("issue"), QStringLiteral("ABC-1")}, {QStringLiteral("worklog_id"), QStringLiteral("10001")},
        {QStringLiteral("seconds"), qint64(600)}};
    try {
        store.setExclusion(exclusion, m_session, QString());
        FAIL() << "no failure";
    } catch (const NamedFailure &failure) {
        EXPECT_EQ(failure.name(), QStringLiteral("Assignments"));
        EXPECT_EQ(failure.reason(), QStringLiteral("Select a Jira site first."));
    }
    EXPECT_FALSE(QFileInfo::exists(file()));

    store.saveSession(m_session, kSite, QStringLiteral("ABC-1"), QStringLiteral("c"), false, false);
    store.setExclusion(exclusion, m_session, kSite);
    store.removeOverride(m_session, kSite);
    // A new instance reads the same decisions back, with their types.
    const QVariantMap resolved = IssueAssignments(m_dir).resolve(m_session, kSite);
    EXPECT_EQ(resolved.value(QStringLiteral("jira_exclusion")).toMap(), exclusion);
    EXPECT_EQ(resolved.value(QStringLiteral("jira_exclusion")).toMap().value(QStringLiteral("seconds")).typeId(),
        QMetaType::LongLong);
    EXPECT_EQ(resolved.value(QStringLiteral("comment")), QStringLiteral("c"));
    EXPECT_EQ(resolved.value(QStringLiteral("issue")), QStringLiteral("Unassigned"));

    store.setExclusion({}, m_session, kSite);
    EXPECT_FALSE(store.resolve(m_session, kSite).contains(QStringLiteral("jira_exclusion")));
}

TEST_F(Assignments, RulesAreSortedEditedAndLabelled)
{
    IssueAssignments store(m_dir);
    store.saveSession(session(local(2026, 3, 2, 9, 0), 60000, QStringLiteral("Unassigned"), QStringLiteral("beta")),
        QStringLiteral("https://b.example"), QStringLiteral("B-1"), QString(), true, false);
    store.saveSession(session(local(2026, 3, 2, 9, 0), 60000, QStringLiteral("Unassigned"), QStringLiteral("zeta")),
        QStringLiteral("https://a.example"), QStringLiteral("Z-1"), QString(), true, false);
    store.saveSession(session(local(2026, 3, 2, 9, 0), 60000, QStringLiteral("Unassigned"), QStringLiteral("alpha")),
        QStringLiteral("https://a.example"), QStringLiteral("A-1"), QString(), true, false);
    QStringList order;
    for (const QVariant &rule : store.rules())
        order << rule.toMap().value(QStringLiteral("issue")).toString();
    EXPECT_EQ(order, (QStringList {QStringLiteral("A-1"), QStringLiteral("Z-1"), QStringLiteral("B-1")}));

    QVariantMap rule = store.rules().first().toMap();
    store.updateRule(rule, QStringLiteral("A-2"));
    store.updateRule(rule, true);
    rule = store.rules().first().toMap();
    EXPECT_EQ(rule.value(QStringLiteral("issue")), QStringLiteral("A-2"));
    EXPECT_EQ(rule.value(QStringLiteral("aggregate_daily")), true);

    // A rule stored without a label takes one from the sessions it matches.
    rule.remove(QStringLiteral("label"));
    store.updateRule(rule, QStringLiteral("A-2"));
    store.adoptLabelsFromSessions(
        {session(local(2026, 3, 2, 9, 0), 1, QStringLiteral("X"), QStringLiteral(" ALPHA "))});
    EXPECT_EQ(store.rules().first().toMap().value(QStringLiteral("label")), QStringLiteral("ALPHA"));

    store.deleteRule(rule);
    EXPECT_EQ(store.rules().size(), 2);
    store.updateRule(rule, false); // no rule under the key: nothing happens
    EXPECT_EQ(store.rules().size(), 2);
}

TEST_F(Assignments, WritesWholeFileOwnerOnly)
{
    IssueAssignments store(m_dir);
    store.saveSession(m_session, kSite, QStringLiteral("ABC-1"), QString(), false, false);
    struct stat status {
    };
    ASSERT_EQ(::stat(QFile::encodeName(file()).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(
        QDir(m_dir).entryList(QDir::Files | QDir::Hidden), QStringList {QStringLiteral("issue-assignments.plist")});
}

TEST_F(Assignments, UnreadableFileRefusesToStartAndStaysAsItWas)
{
    const QByteArray contents[] = {"not a property list", "[1, 2, 3]", "", "{\"rules\": {"};
    for (const QByteArray &content : contents) {
        QFile f(file());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        f.close();
        try {
            IssueAssignments store(m_dir);
            ADD_FAILURE() << "started on " << content.toStdString();
        } catch (const NamedFailure &failure) {
            EXPECT_EQ(failure.name(), QStringLiteral("Assignments"));
            EXPECT_EQ(failure.reason(),
                QStringLiteral("Issue assignments are unreadable. Restore the local file before editing."));
        }
        EXPECT_EQ(fileBytes(), content);
    }
}

TEST_F(Assignments, FailedWriteLeavesMemoryAsItWas)
{
    IssueAssignments store(m_dir);
    store.saveSession(m_session, kSite, QStringLiteral("ABC-1"), QString(), false, false);
    // The folder is replaced by a plain file, so no file can be written inside it (this holds for root too).
    ASSERT_TRUE(QDir(m_dir).removeRecursively());
    QFile blocker(m_dir);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    try {
        store.saveSession(m_session, kSite, QStringLiteral("XYZ-9"), QStringLiteral("lost"), true, true);
        FAIL() << "no failure";
    } catch (const NamedFailure &failure) {
        EXPECT_EQ(failure.name(), QStringLiteral("Assignments"));
        EXPECT_FALSE(failure.reason().isEmpty());
    }
    const QVariantMap resolved = store.resolve(m_session, kSite);
    EXPECT_EQ(resolved.value(QStringLiteral("issue")), QStringLiteral("ABC-1"));
    EXPECT_EQ(resolved.value(QStringLiteral("comment_custom")), false);
    EXPECT_TRUE(store.rules().isEmpty());
}

TEST_F(Assignments, ReadOnlyFolderFailsWithTheSystemText)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    IssueAssignments store(m_dir);
    QFile::setPermissions(m_dir, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    EXPECT_THROW(store.freezeSession(m_session, kSite, QStringLiteral("ABC-1"), QString()), NamedFailure);
    QFile::setPermissions(m_dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_FALSE(QFileInfo::exists(file()));
    EXPECT_EQ(store.resolve(m_session, kSite).value(QStringLiteral("issue")), QStringLiteral("Unassigned"));
}

} // namespace
