// What became of one article of a run, as a kind; Outcome (outcome.h) carries it with its detail.
#pragma once

namespace qv {

enum class OutcomeKind {
  kNone,            // not sent by a run (yet)
  kAccepted,        // the answer holds "成功"
  kRejected,        // the backend answered without "成功"; message = its own message
  kNotLoggedIn,     // the answer is the log-in page or a redirect to it (session expired)
  kRefused,         // connection refused
  kUnresolved,      // host name not resolved
  kTimedOut,        // no answer within timeoutSeconds
  kDropped,         // connection closed before a complete answer
  kTls,             // TLS handshake or certificate failure
  kHttpError,       // an HTTP error status (httpStatus) without "成功"
  kBadAddress,      // the site address cannot be used
  kNoAnswer,        // another transfer failure
  kFileUnreadable,  // the article file could not be read; nothing sent
  kNotText,         // the article file holds no text (a zero byte, binary data); nothing sent
  kEmptyFile,       // the article file holds nothing but white space; nothing sent
  kOutsideFolder,   // the article file is a link that leads out of its folder; not read
  kBadHeader,       // the article's header of details could not be used; nothing sent
  kImageFailed,     // an image of the article could not be uploaded; the article not sent
  kArticleMissing,  // an update: the article is no longer on the site; nothing sent
  kEditedOnSite,    // an update: someone changed the article on the site since; nothing sent
  kBadEditForm,     // an update: the edit form lacks what a save needs; nothing sent
};

}  // namespace qv
