#pragma once

#include <QString>

// One writer per store: an advisory lock (flock) on the file "<store>.lock" beside the store,
// and on the store file itself when there is one, so that removing the lock file or reaching
// the store through another path (a hard link) does not let a second writer in. A lock path
// that is no regular file (a folder, a symbolic link) is refused. The program holds it for
// its whole run, the companion while one of its writing commands runs: the descriptor of the
// store file is closed only when the lock is dropped, which must not happen while the process
// has the store open in SQLite (closing any descriptor of a file drops SQLite's locks on it). The
// kernel releases it when the process ends, however it ends, so a crash never leaves a store
// locked. The holder writes its process id and its name into the file, so that whoever finds the
// lock taken can say who has it.
class StoreLock
{
public:
    enum class State {
        Held,          // this object holds the lock
        HeldElsewhere, // another process (or another StoreLock of this one) holds it
        Unavailable,   // no lock could be had (no lock file could be opened or created, or
                       // its path is no regular file); see reason()
    };

    // Who holds a lock, as its holder wrote it; pid 0 when unknown.
    struct Holder
    {
        qint64 pid = 0;
        QString program;
    };

    // The names a holder gives itself.
    static constexpr QStringView PROGRAM = u"velmora";
    static constexpr QStringView COMPANION = u"velmora-cli";

    // Tries once to take the lock of the store at store_path, without waiting.
    StoreLock(const QString &store_path, QStringView holder_name);
    ~StoreLock();
    StoreLock(const StoreLock &) = delete;
    StoreLock &operator=(const StoreLock &) = delete;

    State state() const { return m_state; }
    bool held() const { return m_state == State::Held; }
    // Why the lock file could not be used (Unavailable), or who holds the lock
    // (HeldElsewhere), in Arabic.
    QString reason() const { return m_reason; }

    static QString lock_path(const QString &store_path);
    // Whether some open lock holds the store, this process's own included. Opens and closes
    // the store file: not while this process has it open in SQLite.
    static bool held_elsewhere(const QString &store_path);
    // The holder as written into the lock file; meaningful while the lock is held.
    static Holder holder(const QString &store_path);
    // What to tell someone who wants to write while the holder has the store.
    static QString held_message(const Holder &holder);

private:
    void _release();

    int m_fd = -1;
    int m_store_fd = -1;
    State m_state = State::Unavailable;
    QString m_reason;
};
