"""Local ICQ HTTP gateway: OSCAR connections carried in HTTP requests, with the test server's
JSON control socket."""

from .gateway import DEFAULT_OPTIONS, GatewayServer, hello_packet, packet, split_packets

__all__ = ["GatewayServer", "DEFAULT_OPTIONS", "hello_packet", "packet", "split_packets"]
