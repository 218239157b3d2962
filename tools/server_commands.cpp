/*
 * Runs the terminal commands that work on a shared stock held by a PostgreSQL server. Control
 * enters at run_server_command, which picks a handler by name and passes it the remaining
 * arguments. A handler checks those first, then opens a PgStore on the connection string from the
 * environment, does its work and prints the outcome. Bad arguments leave it as Usage and other
 * failures as exceptions, and the entry point turns both into a message and an exit status. For a
 * command that is not its own it gives no status, so the caller goes on, in some cases only after
 * a trial read of the named server.
 */
#include "server_commands.h"

#include "core/store/pg_store.h"
#include "core/store/storage.h"
#include "core/store/store.h"

#include <array>
#include <cstdio>

#include "cli_help.h"
#include "cli_output.h"

using namespace Qt::StringLiterals;

namespace {

// Feeds the usage text and the manual page only. Dispatch does not look here, so a new command
// needs an entry in this table and a branch in run_server_command.
const std::array<CommandHelp, 6> COMMANDS = {{
    {u"server init",
     u"Create the tables of the shared store on the server VELMORA_SERVER names (a libpq "
     "connection string, e.g. \"host=office-pc dbname=velmora user=pharmacy\"), as the "
     "database's owner, and the roles velmora_clerk and velmora_manager; a server that has "
     "them already is left as it is, one made by an older version is brought up to date."},
    {u"server grant USER clerk|manager",
     u"Let the server's login USER work on the store as a clerk (adds and edits drugs) or a "
     "manager (also deletes, replaces the stock and restores it). The owner gives both roles, "
     "a manager the clerk's."},
    {u"server revoke USER",
     u"Take the store's role away from the login USER: it reads nothing and writes nothing."},
    {u"server upload [--replace]",
     u"Copy this computer's local store up to the server, in one transaction. Refused when "
     "the server holds drugs already, unless --replace (the stock it held is kept in the "
     "history)."},
    {u"server restore CHANGE",
     u"Put back the stock kept in the history before change CHANGE (a replace, an upload or "
     "a restore), or the drugs a delete removed."},
    {u"history [--limit N]",
     u"The stock's history on the server, newest first (N entries, 50 by default): when, "
     "who, from which counter, what."},
}};

// Wrong arguments, reported with the usage text and EXIT_USAGE. It does not derive from
// std::exception, so it needs the catch clause of its own in run_server_command.
struct Usage
{
    QString message;
};

// The server's connection string; a failure when VELMORA_SERVER is unset.
QString server_info()
{
    const QString info = server_conninfo();
    if (info.isEmpty())
        throw VelmoraError(u"لم يُحدَّد الخادم: ضع عنوانه في المتغير VELMORA_SERVER "
                           "(مثل \"host=office-pc dbname=velmora user=counter1\")"_s);
    return info;
}

// An absent record gives an empty string; a drug X with quantity 12 and batch B7 gives "X (12,
// B7)".
QString drug_text(const std::optional<DrugRecord> &r)
{
    if (!r)
        return {};
    return u"%1 (%2, %3)"_s.arg(r->name).arg(r->qty).arg(r->batch);
}

int init(const QStringList &args)
{
    if (!args.isEmpty())
        throw Usage{u"unexpected argument '%1'"_s.arg(args.first())};
    PgStore store(server_info());
    // No read() comes before this, unlike in the other handlers: the tables may not exist yet.
    store.init();
    print(stdout, u"قاعدة البيانات على الخادم %1 جاهزة (المخطط %2)"_s.arg(store.describe())
                      .arg(SCHEMA_VERSION));
    return EXIT_OK;
}

int grant(const QStringList &args)
{
    if (args.size() != 2)
        throw Usage{u"USER and clerk|manager are needed"_s};
    // Past this check the role is one of two words, so the message below can take anything but
    // clerk as manager.
    if (args[1] != u"clerk" && args[1] != u"manager")
        throw Usage{u"the role is clerk or manager, not '%1'"_s.arg(args[1])};
    PgStore store(server_info());
    store.read();
    store.grant(args[0], args[1]);
    print(stdout, u"صار %1 %2 على الخادم %3"_s.arg(
                      args[0], args[1] == u"clerk" ? u"كاتباً"_s : u"مديراً"_s, store.describe()));
    return EXIT_OK;
}

int revoke(const QStringList &args)
{
    if (args.size() != 1)
        throw Usage{u"USER is needed"_s};
    PgStore store(server_info());
    store.read();
    store.revoke(args[0]);
    print(stdout, u"لم يعد لـ %1 دور على الخادم %2"_s.arg(args[0], store.describe()));
    return EXIT_OK;
}

int upload(const QStringList &args)
{
    bool replace = false;
    for (const QString &arg : args) {
        if (arg != u"--replace")
            throw Usage{u"unexpected argument '%1'"_s.arg(arg)};
        replace = true;
    }
    // Asked for before the local file is opened, so an unset VELMORA_SERVER is reported first.
    const QString info = server_info();
    // The local file, whatever store the environment names: it is what is being uploaded.
    SqliteStore file(db_path());
    const DrugTable local = load_readable(file).table;
    // Stops an empty local stock even with --replace, so an upload cannot swap the server's drugs
    // for nothing.
    if (local.empty())
        throw VelmoraError(u"المخزون المحلي في %1 فارغ: لم يُرفع شيء"_s.arg(db_path()));
    PgStore store(info);
    store.read();
    store.upload(local, replace);
    print(stdout, u"تم رفع %1 دواء إلى الخادم %2"_s.arg(local.size()).arg(store.describe()));
    return EXIT_OK;
}

int restore(const QStringList &args)
{
    bool ok = args.size() == 1;
    // A wrong argument count and a failed conversion both end with ok false: "12" gives 12, "12x"
    // a usage error. Zero and negative numbers do convert and are left to the store to judge.
    const qint64 change = ok ? args.first().toLongLong(&ok) : 0;
    if (!ok)
        throw Usage{u"CHANGE (a number from 'history') is missing"_s};
    PgStore store(server_info());
    store.read();
    const DrugTable table = store.restore(change);
    print(stdout,
          u"تمت الاستعادة من التغيير %1: على الخادم الآن %2 دواء"_s.arg(change).arg(table.size()));
    return EXIT_OK;
}

int history(const QStringList &args)
{
    int limit = 50;
    for (qsizetype i = 0; i < args.size(); ++i) {
        // Starts false for each argument, so an unknown word, or a --limit with nothing after it,
        // fails the same check below as a bad number does.
        bool ok = false;
        if (args[i] == u"--limit" && i + 1 < args.size())
            limit = args[++i].toInt(&ok);
        else if (args[i].startsWith(u"--limit="_s))
            limit = args[i].mid(8).toInt(&ok);
        // With "--limit 0" the index has already moved on to the value, so the message names '0';
        // with "--limit=0" it names the whole argument.
        if (!ok || limit <= 0)
            throw Usage{u"unexpected argument '%1'"_s.arg(args[i])};
    }
    PgStore store(server_info());
    store.read();
    for (const HistoryEntry &e : store.history(limit)) {
        // An entry with a record on either side concerns one drug and shows it, the later state if
        // there is one; an entry with neither shows its row count.
        QString what = e.kind;
        if (e.before || e.after)
            what += u" "_s + drug_text(e.after ? e.after : e.before);
        else
            what += u" "_s + QString::number(e.rows);
        if (e.kind == u"edit") {
            what += u" ← "_s + drug_text(e.before);
            QStringList fields;
            // Bit k of fields stands for KEYS[k]: a value of 5 (binary 101) lists KEYS[0] and
            // KEYS[2].
            for (std::size_t k = 0; k < KEYS.size(); ++k) {
                if (e.fields & (1 << k))
                    fields << KEYS[k].toString();
            }
            what += u" ["_s + fields.join(u", "_s) + u"]"_s;
        }
        if (e.restorable)
            what += u" [server restore %1]"_s.arg(e.id);
        // The three free texts go in through one arg() call, which fills them in a single pass, so
        // a "%1" inside a drug's name is printed as it is.
        print(stdout, u"%1\t%2\t%3\t%4\t%5"_s.arg(e.id).arg(e.at.toString(u"yyyy-MM-dd HH:mm:ss"_s),
                                                            e.who, e.counter, what));
    }
    return EXIT_OK;
}

} // namespace

QString server_usage()
{
    return usage_lines(COMMANDS);
}

std::span<const CommandHelp> server_help()
{
    // The span points into COMMANDS, which lives as long as the program, so callers may keep it.
    return COMMANDS;
}

std::optional<int> run_server_command(const QStringList &args)
{
    if (args.isEmpty())
        return std::nullopt;
    QString name;
    QStringList rest;
    int (*command)(const QStringList &) = nullptr;
    if (args.first() == u"history") {
        name = u"history"_s;
        command = history;
        rest = args.mid(1);
    } else if (args.first() == u"server") {
        // value(1) gives an empty string when "server" stands alone; no branch matches, command
        // stays null and the usage error below follows.
        const QString sub = args.value(1);
        name = u"server "_s + sub;
        rest = args.mid(2);
        if (sub == u"init")
            command = init;
        else if (sub == u"upload")
            command = upload;
        else if (sub == u"restore")
            command = restore;
        else if (sub == u"grant")
            command = grant;
        else if (sub == u"revoke")
            command = revoke;
    } else {
        // Any other command that reads or writes the stock: a server named but out of
        // reach is a failure, not an empty stock.
        if (server_conninfo().isEmpty() || args.first() == u"dump" || args.first() == u"guess" ||
            args.first().startsWith(u'-') || args.contains(u"--help"_s))
            return std::nullopt;
        try {
            // Only whether this throws matters: the store is a temporary and what it reads is
            // dropped. The caller's command opens its own store afterwards.
            PgStore(server_conninfo()).read();
        } catch (const std::exception &e) {
            print(stderr, QString::fromUtf8(e.what()));
            return EXIT_FAILED;
        }
        return std::nullopt;
    }
    // Decided before any handler runs, so help needs no server. An unknown subcommand is a usage
    // error on stderr even when --help follows it.
    if (!command || rest.contains(u"--help"_s) || rest.contains(u"-h"_s)) {
        print(command ? stdout : stderr, u"Usage: velmora-cli\n"_s + server_usage());
        return command ? EXIT_OK : EXIT_USAGE;
    }
    // The caller invokes this function outside its own try block, so a handler's exceptions have
    // to be turned into an exit status here.
    try {
        return command(rest);
    } catch (const Usage &e) {
        print(stderr,
              u"velmora-cli %1: %2\nUsage: velmora-cli\n"_s.arg(name, e.message) + server_usage());
        return EXIT_USAGE;
    } catch (const std::exception &e) {
        print(stderr, QString::fromUtf8(e.what()));
        return EXIT_FAILED;
    }
}
