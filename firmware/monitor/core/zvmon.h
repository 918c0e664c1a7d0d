/* Flash monitor core: the portable part of the program that runs on a target
 * (or, compiled for the host, inside the virtual probe) and serves the flash
 * monitor mailbox. It knows the mailbox, the commands and the status codes;
 * everything chip specific sits behind zvmon_flash_ops.
 *
 * The core is plain C11, uses no library functions and allocates nothing. It
 * is not thread safe: one thread calls zvmon_service() and owns the mailbox
 * memory while a command is pending. PROTOCOL.md describes the mailbox
 * protocol as both sides see it. */
#ifndef ZVMON_H
#define ZVMON_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Mailbox layout: little-endian, 4-byte aligned, MailboxSize bytes of which
 * the first 16 are the header and the rest the data area. */
#define ZVMON_MB_ALIVE 0u    /* uint32 AliveCounter */
#define ZVMON_MB_COMMAND 4u  /* uint8 Command, written by the host */
#define ZVMON_MB_STATUS 5u   /* uint8 Status, written by the monitor */
#define ZVMON_MB_ERROR 7u    /* uint8 ErrorCode, valid with Status 2 to 6 */
#define ZVMON_MB_ARG1 8u     /* uint32 Argument1: flash address */
#define ZVMON_MB_ARG2 12u    /* uint32 Argument2: length or size */
#define ZVMON_MB_DATA 16u    /* data area */
#define ZVMON_MB_HEADER 16u
#define ZVMON_MB_MIN_SIZE (ZVMON_MB_HEADER + 64u)

/* Information block: 20 bytes at the image's info address. */
#define ZVMON_INFO_MAILBOX 0u
#define ZVMON_INFO_MAILBOX2 4u
#define ZVMON_INFO_MAILBOX_SIZE 8u
#define ZVMON_INFO_CLOCK_WORD 12u
#define ZVMON_INFO_SIZE 20u
#define ZVMON_INFO_UNPUBLISHED 0xEEEEEEEEu

/* Identity record at the start of the IDENTIFY result. */
#define ZVMON_ID_MAKER 0u
#define ZVMON_ID_DEVICE 2u
#define ZVMON_ID_COMMAND_SET 4u
#define ZVMON_ID_ERASE_OPCODE 6u
#define ZVMON_ID_TOTAL_SIZE 8u
#define ZVMON_ID_MIN_SECTOR 12u
#define ZVMON_ID_MAX_SECTOR 16u
#define ZVMON_ID_X1_MHZ 20u
#define ZVMON_ID_X4_MHZ 21u
#define ZVMON_ID_SIZE 24u

/* The identity fields, for zvmon_put_identity(). */
typedef struct zvmon_identity {
  uint16_t maker;
  uint16_t device;
  uint16_t command_set;
  uint16_t erase_opcode;
  uint32_t total_size;
  uint32_t min_sector;
  uint32_t max_sector;
  uint8_t x1_clock_mhz;
  uint8_t x4_clock_mhz;
} zvmon_identity;

/* Status byte. */
enum {
  ZVMON_STATUS_IDLE = 0,
  ZVMON_STATUS_PENDING = 1,
  ZVMON_STATUS_BAD_CMD = 2,
  ZVMON_STATUS_TIMEOUT = 3,
  ZVMON_STATUS_ERROR = 4,
  ZVMON_STATUS_TRAP = 5,
  ZVMON_STATUS_UNKNOWN = 6,
  ZVMON_STATUS_DONE = 7,
  ZVMON_STATUS_PARTIAL = 8
};

/* Commands: 0 and 1 are common, the flash commands are Kind + offset. */
#define ZVMON_CMD_IDLE 0u
#define ZVMON_CMD_CONFIGURE 1u
/* PARK (an image built with ZVMON_PARK): the monitor ends its loop with the
 * part handed back as it came, writes its core registers into the data area
 * and keeps them in a loop of one branch that changes none of them; Status
 * DONE is its last store before that loop. Any other image answers BAD_CMD. */
#define ZVMON_CMD_PARK 0xF0u
enum {
  ZVMON_OP_IDENTIFY = 0,
  ZVMON_OP_ERASE = 1,      /* sectors overlapping [Argument1, +Argument2) */
  ZVMON_OP_ERASE_64K = 2,  /* 64 KB blocks overlapping the range */
  ZVMON_OP_CHIP_ERASE = 3,
  ZVMON_OP_READ = 4,
  ZVMON_OP_WRITE = 5,
  ZVMON_OP_CHECK = 6,
  ZVMON_OP_BOOT = 7,
  ZVMON_OP_WRITE_LZF = 8
};
#define ZVMON_OP_COUNT 9u

/* Flash kinds: the base of each kind's command codes. */
#define ZVMON_KIND_EXT 2u
#define ZVMON_KIND_INT 11u
#define ZVMON_KIND_SPI 20u
#define ZVMON_KIND_LMX 29u

/* ErrorCode byte (with Status 2 to 6). */
#define ZVMON_E_COMMAND 0x01u      /* BAD_CMD: command code not served */
#define ZVMON_E_RANGE 0x02u        /* BAD_CMD: range not inside the flash */
#define ZVMON_E_LENGTH 0x03u       /* BAD_CMD: length larger than the data area */
#define ZVMON_E_LZF_CORRUPT 0x04u  /* BAD_CMD: LZF stream is malformed */
#define ZVMON_E_LZF_OVERFLOW 0x05u /* BAD_CMD: LZF stream expands beyond the buffer */
#define ZVMON_E_UNSUPPORTED 0x06u  /* BAD_CMD: operation not available here */
#define ZVMON_E_BOOT 0x07u         /* ERROR: no valid vector table to boot */
#define ZVMON_E_NOT_ERASED 0x10u   /* ERROR: write needs a 0 bit to become 1 */
#define ZVMON_E_VERIFY 0x11u       /* ERROR: programmed data reads back wrong */
#define ZVMON_E_BLANK 0x12u        /* ERROR: erased range is not all 0xFF */
#define ZVMON_E_CONTROLLER 0x13u   /* ERROR: flash controller reported a failure */
#define ZVMON_E_PROTECTED 0x14u    /* ERROR: flash is locked or protected */
#define ZVMON_E_BUSY 0x15u         /* TIMEOUT: controller stayed busy too long */
#define ZVMON_E_HARDFAULT 0x20u    /* TRAP: the CPU faulted inside the monitor */

/* Results of the flash back-end operations. */
#define ZVMON_OK 0
#define ZVMON_BUSY 1          /* poll: the operation is still running */
#define ZVMON_NOT_SUPPORTED 2 /* erase: no such erase size, use sectors */
#define ZVMON_FAIL(status, code) (0x10000 | ((int)(status) << 8) | (int)(code))
#define ZVMON_IS_FAIL(result) (((result) & 0x10000) != 0)

/* The largest program unit the core takes (a power of two). An image whose
 * flash programs whole pages in one operation (a serial NOR) may raise it to
 * the page size; the core then keeps two units on the stack and one in its
 * state. */
#ifndef ZVMON_MAX_UNIT
#define ZVMON_MAX_UNIT 8u
#endif

/* The flash behind the monitor: one contiguous range of uniform sectors,
 * programmed in units of 1 to ZVMON_MAX_UNIT bytes. Sector and unit are
 * powers of two; base and size are multiples of the sector. */
typedef struct zvmon_geometry {
  uint32_t base;
  uint32_t size;
  uint32_t sector;
  uint32_t unit;
} zvmon_geometry;

enum zvmon_erase_size {
  ZVMON_ERASE_SECTOR = 0,
  ZVMON_ERASE_BLOCK64K = 1,
  ZVMON_ERASE_CHIP = 2
};

/* Flash back end. Erase and program only start an operation; poll reports
 * when it has ended. All operations but identify and read may be left NULL
 * where the flash has no such thing (then the command is refused). */
typedef struct zvmon_flash_ops {
  /* Fills the 24-byte identity (and optional further data) at Data, which
   * has DataSize bytes, and the geometry. Returns ZVMON_STATUS_DONE,
   * ZVMON_STATUS_PARTIAL (defaults in use) or a ZVMON_FAIL result. */
  int (*identify)(void *ctx, uint8_t *data, uint32_t data_size, zvmon_geometry *geometry);
  /* CONFIGURE: flash base, mode and option of the host; NULL accepts all. */
  int (*configure)(void *ctx, uint32_t flash_base, uint8_t mode, uint8_t option);
  /* Starts erasing the sector, the 64 KB block or the whole flash at
   * Address. ZVMON_NOT_SUPPORTED makes the core erase sector by sector. */
  int (*erase)(void *ctx, int size, uint32_t address);
  /* Starts programming one unit (geometry.unit bytes) at Address. */
  int (*program)(void *ctx, uint32_t address, const uint8_t *unit);
  /* ZVMON_OK when the last operation has ended, ZVMON_BUSY, or a failure. */
  int (*poll)(void *ctx);
  /* Reads flash contents. */
  void (*read)(void *ctx, uint32_t address, uint8_t *buffer, uint32_t length);
  /* Hands the CPU to the application whose vector table is at Argument.
   * A target returns only when it cannot (a ZVMON_FAIL result); a host
   * model returns ZVMON_STATUS_DONE once it has started the application. */
  int (*boot)(void *ctx, uint32_t argument);
  /* Called when a command has ended: put the flash back into read mode. */
  void (*end)(void *ctx);
  /* Optional fast paths (NULL: the core uses read, program and poll).
   * Check: Address and Length multiples of 4; Expected NULL asks for all
   * 0xFF. Returns 0 when every bit Expected has set is set in the flash,
   * else ZVMON_FAIL(ERROR, ZVMON_E_BLANK) (blank check) or
   * ZVMON_FAIL(ERROR, ZVMON_E_NOT_ERASED). */
  int (*check)(void *ctx, uint32_t address, const uint8_t *expected, uint32_t length);
  /* Write: programs Length bytes of Source at Address (both whole units) and
   * returns when done: units that already hold their bytes are not
   * programmed (Blank: the range is known to be erased, so only units that
   * are not all 0xFF are), every unit is read back and compared, and the
   * bytes read back are fed into *Crc (zvmon_crc32) in address order. The
   * core has already made sure no bit has to go from 0 to 1. Returns
   * ZVMON_OK or a failure, or ZVMON_NOT_SUPPORTED before programming
   * anything for a run it does not take (the core then programs it unit by
   * unit through program and poll). */
  int (*write)(void *ctx, uint32_t address, const uint8_t *source, uint32_t length, int blank,
               uint32_t *crc);
} zvmon_flash_ops;

typedef struct zvmon_config {
  volatile uint8_t *mailbox; /* 4-byte aligned */
  uint32_t mailbox_size;     /* at least ZVMON_MB_MIN_SIZE */
  uint8_t *scratch;          /* the block being programmed (data area size) */
  uint32_t scratch_size;
  uint8_t kind; /* ZVMON_KIND_*: base of the flash command codes */
  const zvmon_flash_ops *ops;
  void *ctx;
#ifdef ZVMON_EXPAND_AHEAD
  /* A second buffer of scratch_size bytes: a compressed write posted behind
   * the running one is expanded whole into the buffer that one does not read
   * while it programs. */
  uint8_t *ahead;
#endif
} zvmon_config;

/* The runs of writes the monitor keeps the read-back CRC of (the oldest
 * gives way), and their largest length: the host checks what it wrote in runs
 * of adjacent blocks of up to 16 KB, or of the length it knows an image's runs
 * to have. */
#ifndef ZVMON_RUNS
#define ZVMON_RUNS 4u
#endif
#ifndef ZVMON_CHECK_RUN
#define ZVMON_CHECK_RUN 0x4000u
#endif
typedef struct zvmon_run {
  uint32_t start;
  uint32_t end; /* start == end: empty */
  uint32_t crc;
} zvmon_run;

/* The monitor's state. Treat as opaque. */
typedef struct zvmon {
  zvmon_config cfg;
  uint8_t valid;
  zvmon_geometry geometry;
  uint8_t phase; /* 0 idle, 1 erasing, 2 programming, 3 writing (between units) */
  uint8_t op;
  uint8_t erase_size;
  uint8_t unit_value[ZVMON_MAX_UNIT];
  uint32_t pos;  /* next flash address of the running command */
  uint32_t end;  /* end of the running command's range (exclusive) */
  uint32_t step; /* bytes erased by one erase operation */
  const uint8_t *source;
  uint32_t source_start;
  uint32_t source_end;
  /* With a back end's write: the range found blank since its erase and not
   * written since, and the runs of writes that followed one another (up to
   * ZVMON_CHECK_RUN bytes each) with the CRC of what they read back: a CHECK
   * of exactly such a run is answered from it. */
  uint32_t blank_start;
  uint32_t blank_end;
  zvmon_run runs[ZVMON_RUNS];
  uint8_t next_run; /* the slot the next run takes */
  struct zvmon_run *last_run; /* the run the last write took */
} zvmon;

/* Clears the mailbox header (counter, command, status, error code). */
void zvmon_mailbox_reset(volatile uint8_t *mailbox);

/* Prepares the monitor: asks the back end for the geometry. The mailbox must
 * already be reset and published. Returns 0, or -1 for a configuration it
 * cannot serve (no mailbox, unaligned or smaller than ZVMON_MB_MIN_SIZE, no
 * identify or read operation); such a monitor never answers. */
int zvmon_init(zvmon *monitor, const zvmon_config *config);

/* One step of the mailbox loop: counts AliveCounter, takes a new command or
 * advances the running one by at most one flash operation. A write's block is
 * copied (a compressed one expanded) into the scratch buffer before Command is
 * cleared, so the data area is free again as soon as Command reads 0. */
void zvmon_service(zvmon *monitor);

/* True while a command is being worked on. */
int zvmon_busy(const zvmon *monitor);

/* True while the last command's failure stands in Status: a command posted
 * behind it is not taken until the host has cleared Status, so the failure is
 * never overwritten by the next command's PENDING. */
int zvmon_holding(const zvmon *monitor);

#ifdef ZVMON_PARK
/* Non-zero once the monitor took PARK: the loop hands the part back and
 * calls target_park(), which does not return. */
int zvmon_parking(const zvmon *monitor);
#endif

/* Writes the 24-byte identity record (little-endian, reserved bytes 0). */
void zvmon_put_identity(uint8_t *data, const zvmon_identity *identity);

/* In an image built with ZVMON_STAGE_WHILE_WRITING a plain write's block is
 * copied out of the mailbox a piece at a time while the write runs: the back
 * end's write calls this while the flash is busy with words it has already
 * taken, and before it reads words beyond the first 64 bytes; each call
 * copies up to Words more 32-bit words (the command is reported taken once
 * all are copied). Returns nonzero while work is left: a block still to
 * stage or a posted compressed write's stream still to check (in an image
 * built with ZVMON_EXPAND_AHEAD: to expand, Words bytes a call); zero when
 * the back end has nothing to do but wait. */
int zvmon_stage_more(uint16_t words);
/* The same, until at least the first Bytes of the block are in the buffer. A
 * compressed write's block is staged so too (when the image expands
 * compressed blocks): its stream is checked whole before the write begins and
 * expanded a piece at a time, whole items, so a call may stage more than it
 * asks for; zvmon_stage_more then expands at least Words bytes (about the
 * work of copying Words words). */
void zvmon_stage_to(uint32_t bytes);

/* CRC-32 with the reflected polynomial 0xEDB88320, no final inversion:
 * start with 0xFFFFFFFF; feeding pieces one after another gives the value of
 * the whole. */
uint32_t zvmon_crc32(uint32_t crc, const uint8_t *data, uint32_t length);
#ifdef ZVMON_CRC_BYTE_TABLE
/* Its table a byte at a time: crc = (crc >> 8) ^ zvmon_crc_byte[(uint8_t)(crc ^ byte)]. */
extern const uint32_t zvmon_crc_byte[256];
#endif
/* The same for the four bytes of Value, least significant first. */
uint32_t zvmon_crc32_word(uint32_t crc, uint32_t value);

/* Expands a standard LZF stream. Returns the number of bytes written to Out,
 * ZVMON_LZF_CORRUPT or ZVMON_LZF_OVERFLOW. Never reads or writes outside the
 * two buffers. */
#define ZVMON_LZF_CORRUPT (-1)
#define ZVMON_LZF_OVERFLOW (-2)
int32_t zvmon_lzf_expand(const uint8_t *in, uint32_t in_length, uint8_t *out, uint32_t out_size);

/* The same a piece at a time: zvmon_lzf_step expands whole items until Until
 * bytes are out (or the stream has ended) and returns the bytes out so far or
 * a failure; the next call goes on where it stopped. */
typedef struct zvmon_lzf_state {
  const uint8_t *in;
  uint32_t in_length;
  uint32_t ip;
  uint8_t *out;
  uint32_t out_size;
  uint32_t op;
} zvmon_lzf_state;
int32_t zvmon_lzf_step(zvmon_lzf_state *state, uint32_t until);

/* The bytes the stream expands to into a buffer of Out_size bytes, or the
 * failure zvmon_lzf_expand would give, found without writing anything. Lead
 * (unless NULL) gets the most the output's end runs ahead of the stream's
 * position after an item: a stream placed that many bytes (or more) further
 * into the output buffer can be expanded there, each byte read before it is
 * written over. Lengths are counted in 16 bits: an output of more than 65535
 * bytes is refused as too long (no monitor's buffer is that large). */
int32_t zvmon_lzf_length(const uint8_t *in, uint32_t in_length, uint32_t out_size, uint32_t *lead);
/* The same a piece at a time: up to Items more items of the stream in State
 * (its out unused), the lead kept in *Lead; returns the bytes so far or the
 * failure. */
int32_t zvmon_lzf_measure(zvmon_lzf_state *state, uint32_t items, uint32_t *lead);

#ifdef __cplusplus
}
#endif

#endif
