/*
 * The boundary between the host and the Tessera plug-in: the seven exported entry points and the
 * little-endian records that cross them. Plain C, so that a host written in any language can use it.
 */
#ifndef TESSERA_HOST_ABI_H
#define TESSERA_HOST_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Everything the plug-in tells the host travels in one 224-byte record. */
typedef struct HostMessage {
  uint32_t size;              /* 0x00: always 224 */
  uint32_t version;           /* 0x04: always 1 */
  uint32_t dataLength;        /* 0x08: bytes at data */
  uint32_t reserved;          /* 0x0C: 0 */
  const void* data;           /* 0x10: the data, or the host buffer being released */
  uint64_t source;            /* 0x18: plug-in id, or a stream's channel id for frames */
  uint64_t target;            /* 0x20: 0 */
  uint64_t messageClass;      /* 0x28 */
  uint64_t subtype;           /* 0x30: 0x1000000 + subtype; 0 for a buffer release */
  uint32_t payloadSize;       /* 0x38: 168 where the payload is used */
  uint32_t payloadVersion;    /* 0x3C: 1 where the payload is used */
  uint64_t payloadWord;       /* 0x40: log level; text length for encryption and decryption */
  uint64_t frameSeconds;      /* 0x48 */
  uint16_t frameMilliseconds; /* 0x50 */
  uint8_t frameType;          /* 0x52 */
  uint8_t frameFlags;         /* 0x53 */
  uint32_t reserved54;        /* 0x54 */
  uint64_t extraLength;       /* 0x58: at most 128 */
  uint8_t extra[128];         /* 0x60 */
} HostMessage;

/* The host's callback: a message and a null second argument. */
typedef int32_t (*HostCallback)(HostMessage* message, void* reserved);

/* The record the host passes to Load. Only the callback is read. */
typedef struct HostLoadInfo {
  uint8_t reserved00[0x10];
  HostCallback callback; /* 0x10 */
} HostLoadInfo;

/* The record Load fills. Only the listed words are written. */
typedef struct PluginLoadInfo {
  uint8_t reserved00[0x08];
  uint64_t pluginId;   /* 0x08 */
  uint64_t loadWord1;  /* 0x10 */
  uint64_t loadWord2;  /* 0x18 */
  uint64_t constant;   /* 0x20 */
  uint64_t loadWord3;  /* 0x28 */
  uint8_t reserved30[0x32];
  uint16_t flags;      /* 0x62 */
} PluginLoadInfo;

/* A block lent to Write. */
typedef struct HostDataBlock {
  uint8_t reserved00[0x10];
  uint32_t length;     /* 0x10 */
  uint32_t reserved14;
  const void* data;    /* 0x18 */
  uint64_t target;     /* 0x20 */
} HostDataBlock;

/* A block lent to IOCTL. */
typedef struct HostIoctlBlock {
  uint8_t reserved00[0x08];
  uint32_t kind;       /* 0x08: only 2, a configuration document, is taken */
  uint8_t reserved0c[0x0C];
  uint32_t length;     /* 0x18 */
  uint32_t reserved1c;
  const void* data;    /* 0x20 */
} HostIoctlBlock;

/* The status record of Write: set to 1 when the block was queued. */
typedef struct HostWriteStatus {
  uint8_t reserved00[0x1C];
  uint32_t queued;     /* 0x1C */
} HostWriteStatus;

/* The status record of IOCTL: set to 1 when the block was queued. */
typedef struct HostIoctlStatus {
  uint8_t reserved00[0x10];
  uint32_t queued;     /* 0x10 */
} HostIoctlStatus;

#define TESSERA_EXPORT __attribute__((visibility("default")))

TESSERA_EXPORT uint32_t Load(HostLoadInfo* in, PluginLoadInfo* out);
TESSERA_EXPORT uint32_t Unload(void);
TESSERA_EXPORT uint32_t Open(void);
TESSERA_EXPORT uint32_t Close(void);
TESSERA_EXPORT uint32_t Read(void);
TESSERA_EXPORT uint32_t Write(HostDataBlock* block, HostWriteStatus* status);
TESSERA_EXPORT uint32_t IOCTL(HostIoctlBlock* block, HostIoctlStatus* status);

#ifdef __cplusplus
}
#define TESSERA_ASSERT_OFFSET(type, field, offset) static_assert(offsetof(type, field) == (offset), #type "." #field)
#else
#define TESSERA_ASSERT_OFFSET(type, field, offset) _Static_assert(offsetof(type, field) == (offset), #type "." #field)
#endif

TESSERA_ASSERT_OFFSET(HostMessage, dataLength, 0x08);
TESSERA_ASSERT_OFFSET(HostMessage, data, 0x10);
TESSERA_ASSERT_OFFSET(HostMessage, source, 0x18);
TESSERA_ASSERT_OFFSET(HostMessage, target, 0x20);
TESSERA_ASSERT_OFFSET(HostMessage, messageClass, 0x28);
TESSERA_ASSERT_OFFSET(HostMessage, subtype, 0x30);
TESSERA_ASSERT_OFFSET(HostMessage, payloadSize, 0x38);
TESSERA_ASSERT_OFFSET(HostMessage, payloadWord, 0x40);
TESSERA_ASSERT_OFFSET(HostMessage, frameSeconds, 0x48);
TESSERA_ASSERT_OFFSET(HostMessage, frameMilliseconds, 0x50);
TESSERA_ASSERT_OFFSET(HostMessage, frameType, 0x52);
TESSERA_ASSERT_OFFSET(HostMessage, frameFlags, 0x53);
TESSERA_ASSERT_OFFSET(HostMessage, extraLength, 0x58);
TESSERA_ASSERT_OFFSET(HostMessage, extra, 0x60);
TESSERA_ASSERT_OFFSET(HostLoadInfo, callback, 0x10);
TESSERA_ASSERT_OFFSET(PluginLoadInfo, pluginId, 0x08);
TESSERA_ASSERT_OFFSET(PluginLoadInfo, loadWord1, 0x10);
TESSERA_ASSERT_OFFSET(PluginLoadInfo, loadWord2, 0x18);
TESSERA_ASSERT_OFFSET(PluginLoadInfo, constant, 0x20);
TESSERA_ASSERT_OFFSET(PluginLoadInfo, loadWord3, 0x28);
TESSERA_ASSERT_OFFSET(PluginLoadInfo, flags, 0x62);
TESSERA_ASSERT_OFFSET(HostDataBlock, length, 0x10);
TESSERA_ASSERT_OFFSET(HostDataBlock, data, 0x18);
TESSERA_ASSERT_OFFSET(HostDataBlock, target, 0x20);
TESSERA_ASSERT_OFFSET(HostIoctlBlock, kind, 0x08);
TESSERA_ASSERT_OFFSET(HostIoctlBlock, length, 0x18);
TESSERA_ASSERT_OFFSET(HostIoctlBlock, data, 0x20);
TESSERA_ASSERT_OFFSET(HostWriteStatus, queued, 0x1C);
TESSERA_ASSERT_OFFSET(HostIoctlStatus, queued, 0x10);

#ifdef __cplusplus
static_assert(sizeof(HostMessage) == 224, "HostMessage is 224 bytes");
#else
_Static_assert(sizeof(HostMessage) == 224, "HostMessage is 224 bytes");
#endif

#endif /* TESSERA_HOST_ABI_H */
