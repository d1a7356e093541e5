/* The protocol of a KORVIDAL noise suppressor service, version 2 (clients
 * and services of version 1 still understood: see Versioning).
 *
 * A service is a long-running process that keeps a suppressor loaded and
 * suppresses the noise of items sent to it. amrns_encoder (KORVIDAL_NS=service)
 * is its client: it connects to the address of KORVIDAL_NS_SERVICE, a Unix
 * domain socket path or "tcp:HOST:PORT" (a stream socket either way), sends a
 * hello, then one item, and closes the connection. Any language with sockets
 * can implement a service from this description; python/korvidal/suppressor.py
 * is one.
 *
 * Messages. Every message, in both directions, is
 *
 *   uint32  length   of what follows (the type byte and the body), 1 or more
 *   uint8   type     one of the KORVIDAL_NS_SERVICE_* message types below
 *   ...     body     length - 1 bytes, laid out by the type
 *
 * All integers are little-endian, samples are signed 16-bit little-endian,
 * texts are UTF-8 without a terminating zero, preceded by their byte count.
 * No padding anywhere. A message longer than KORVIDAL_NS_SERVICE_MAX_MESSAGE
 * bytes is refused by the client (the connection is closed), and so is one
 * longer than its type can need for the request it answers: a HELLO_REPLY
 * of more than its 65535 rates, name and identity; a REPLY to N samples of
 * more than its fields, the item's name and N + KORVIDAL_NS_SERVICE_MAX_DELAY
 * samples; an ERROR of more than KORVIDAL_NS_SERVICE_MAX_ERROR_TEXT bytes of
 * text. The client refuses these from the length field alone, before any of
 * the body arrives, and takes a body as its bytes arrive.
 *
 * Client to service:
 *   HELLO (1)     uint32 version          the newest protocol version the client
 *                                         speaks
 *   REQUEST (3)   uint32 rate_hz          sampling rate of the samples (8000)
 *                 uint32 sample_count     N
 *                 uint16 item_length      then that many bytes: the item's
 *                 char   item[]           name (amrns_encoder's input path),
 *                                         for the service's own messages
 *                 int16  samples[N]
 *
 * Service to client:
 *   HELLO_REPLY (2)  uint32 version       the version the service speaks
 *                    int32  delay         the delay of its output in samples at
 *                                         8000 Hz (0 to KORVIDAL_NS_SERVICE_MAX_DELAY), or -1 unknown
 *                                         (the client then measures it)
 *                    uint16 rate_count    then that many
 *                    uint32 rates[]       sampling rates it accepts
 *                    uint16 name_length   then that many bytes:
 *                    char   name[]        the service's name, for messages
 *                    uint16 identity_length  (version 2 on) then that many
 *                    char   identity[]    bytes: what identifies the code and
 *                                         model that process the items (the
 *                                         SDK: "FILE sha256:HEX, ..."), kept
 *                                         in korvidal's run record; 0 bytes:
 *                                         none
 *   REPLY (4)        uint32 rate_hz       the rate of the request
 *                    uint32 sample_count  N, the request's sample count
 *                    uint16 item_length   (version 2 on) then that many bytes:
 *                    char   item[]        the item of the request answered,
 *                                         byte for byte as the request named it
 *                    int16  samples[N]    the processed samples, sample i
 *                                         belonging to input sample i (plus
 *                                         the declared delay, if any)
 *   ERROR (5)        uint32 text_length   then that many bytes: why the item
 *                    char   text[]        could not be processed, one line
 *
 * Versioning. The client's HELLO carries the newest version it speaks. The
 * service answers with a HELLO_REPLY whose first field is the version the
 * connection then speaks: the newest that both speak, that is the client's
 * when the service speaks it, else the service's own newest one (a version-1
 * service always answers 1). A client that gets an older version it speaks
 * too says hello again in that version on a new connection (a version-1
 * service may close a connection whose hello it does not speak) and speaks
 * it there; a version it does not speak is a mismatch: the client reports it
 * and closes the connection without reading the rest of the body (whose
 * layout belongs to that version). So a version-1 client and a version-2
 * service speak version 1, and a version-2 client and a version-1 service
 * too. A version changes whenever any message's layout or meaning changes;
 * the message framing (length, type) and the HELLO never change. Version 2
 * adds the identity to the HELLO_REPLY and the item to the REPLY; korvidal
 * and amrns_encoder speak versions KORVIDAL_NS_SERVICE_OLDEST_VERSION to
 * KORVIDAL_NS_SERVICE_PROTOCOL_VERSION.
 *
 * A connection. The client connects, sends HELLO and waits for the answer;
 * then it sends REQUESTs, one at a time, each answered by one REPLY or one
 * ERROR before the next is sent. amrns_encoder sends one REQUEST and closes
 * the connection after its answer. A service answers an ERROR for an item it
 * cannot process (and stays ready for the next one), also before it has read
 * the whole request (it then closes the connection, and the client still
 * reads the ERROR); it closes the connection for a message it cannot parse or
 * of an unknown type. The client
 * takes as a failure of the item: a connection refused or lost, a closed
 * connection before the answer, a HELLO_REPLY of another version, a service
 * that does not accept 8000 Hz or declares a delay above 8000, a message of
 * an unexpected type or a body of the wrong size, a REPLY of another rate or
 * sample count, from version 2 on a REPLY that names another item than its
 * request's, a message longer than its type can need, an ERROR, and no
 * connection or no answer within its time limits (a connect waits no longer
 * than the hello's limit, also for a listener whose backlog is full). The
 * client shows the control characters of a service's texts (its name,
 * identity and errors) escaped as \xHH.
 *
 * Concurrency. Several clients (the workers of a run, or of several machines
 * over TCP) connect at the same time, each on its own connection; the service
 * decides how many items it processes at once. A connection's messages are
 * answered in order.
 *
 * Security. There is no authentication: a Unix socket is protected by its
 * file mode (make it 0600 in a private folder), and TCP carries the audio in
 * the clear to whoever connects, so keep it on loopback or a trusted network.
 */
#ifndef KORVIDAL_NOISE_SUPPRESSOR_SERVICE_H
#define KORVIDAL_NOISE_SUPPRESSOR_SERVICE_H

#define KORVIDAL_NS_SERVICE_PROTOCOL_VERSION 2u
#define KORVIDAL_NS_SERVICE_OLDEST_VERSION 1u

#define KORVIDAL_NS_SERVICE_HELLO 1u
#define KORVIDAL_NS_SERVICE_HELLO_REPLY 2u
#define KORVIDAL_NS_SERVICE_REQUEST 3u
#define KORVIDAL_NS_SERVICE_REPLY 4u
#define KORVIDAL_NS_SERVICE_ERROR 5u

/* The delay of a HELLO_REPLY when the service does not know its own. */
#define KORVIDAL_NS_SERVICE_DELAY_UNKNOWN (-1)

/* The longest message (length field) a client takes: 1 GiB. */
#define KORVIDAL_NS_SERVICE_MAX_MESSAGE 0x40000000u

/* The longest text of an ERROR a client takes, in bytes. */
#define KORVIDAL_NS_SERVICE_MAX_ERROR_TEXT 4096u

/* The largest delay in samples at 8000 Hz (1 s) that a suppressor may
 * declare and that korvidal compensates, for a service as for any other
 * suppressor. */
#define KORVIDAL_NS_SERVICE_MAX_DELAY 8000

#endif /* KORVIDAL_NOISE_SUPPRESSOR_SERVICE_H */
