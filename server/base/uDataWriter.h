// The database writer: archive rows, offline-store rows and the deletion of delivered stored
// items leave the request path. One thread takes rows from a queue and commits them in batches,
// one transaction per batch: a commit costs a round of synchronous page writes, so rows that
// arrive while one batch commits share the next commit. A row with a completion (someone waits
// for it) or a flush starts the next batch as soon as the previous one has committed; rows
// nobody waits for (the archives) wait up to 50 ms for others to share their commit.
//
// A batch that fails (one bad row) is run again row by row, so only the bad row is lost; its
// failure goes to its completion (or, without one, to the log). Statements posted together with
// WriteSQLTogether count as one row here: they share a transaction whatever happens.
//
// Every write to the users' rows goes through here too: the login's stamp, the user's own
// changes and the administration's. Two attachments updating one row at once would fail one
// of them with an update conflict; on the writer's one attachment they run one after another.
//
// Shut-down: every listener stops first (their connections hand back what they still held),
// then StopDataWriter() commits what is queued, then the database closes.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "server/base/uDataAccess.h"

// Called on the writer thread once the row is committed (null) or has failed (the error).
// Must be quick and must not post to the writer and wait.
using TDataWriterDone = std::function<void(std::exception_ptr error)>;

// Queues a row for the writer and returns at once. Without a running writer (before the first
// post starts it, or after StopDataWriter) the row runs on the caller's thread.
void PostSQL(std::string SQL, TSQLParams Params, TDataWriterDone Done = {});
// Queues the rows and waits until every one is committed; raises the first row's error when
// any failed (the others are kept).
void WriteSQL(std::vector<TSQLStatement> Statements);
void WriteSQL(std::string SQL, TSQLParams Params);
// Waits until every row queued before the call is committed (or has failed).
void FlushDataWriter();
// Queues the statements as one unit and waits for its commit: they commit together in one
// transaction or not at all (raises the error then). Never split between batches.
void WriteSQLTogether(std::vector<TSQLStatement> Statements);
// Commits what is queued and ends the writer thread; later posts run on the caller's thread.
void StopDataWriter();
// Rows queued and not yet committed (diagnostics).
size_t DataWriterBacklog();
