// The network layer: TCP listener and client, TLS, throttle, framed readers.
#pragma once

#include "platform/net/connection.h"
#include "platform/net/errors.h"
#include "platform/net/frame_buffer.h"
#include "platform/net/listener.h"
#include "platform/net/tls.h"
