"""The library as another program meets it: installed into a temporary prefix from this build,
the examples built outside the tree against it (CMake package and pkg-config), the room
engine example's output, the echo client against the local test server until Ctrl-C, and
the project embedded with add_subdirectory as a shared library.

The build comes from the environment: VELMORA_BUILD_DIR (this build tree, already built),
CMAKE (the cmake program) and CXX (the C++ compiler)."""

import glob
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import unittest

from e2e_support import BOT_UIN, ROOT, WAIT, TestServer, from_bot, member

BUILD = os.environ.get("VELMORA_BUILD_DIR", "")
CMAKE = os.environ.get("CMAKE", "cmake")
CXX = os.environ.get("CXX", "c++")
EXAMPLES = os.path.join(ROOT, "examples")
JOBS = "4"

# What the room engine example prints: its six messages and the room's answers, at the fixed
# time of day it gives the room.
ROOM_OUTPUT = """\
100202 says: Здравствуйте
to 100202: Привет! Это чат. Войти: /Войти Ник
100201 says: /Войти Анна
to 100201: Вы авторизовались в нашем чате с ником: Анна , для выхода отправте команду: /Выход
100202 says: /Войти Борис
to 100202: Вы авторизовались в нашем чате с ником: Борис , для выхода отправте команду: /Выход
to 100201: #Инфо# 12:00:00: В чат зашел новый пользователь: Борис 
100201 says: Привет всем!
to 100202: <Анна> 12:00:00: Привет всем!
100666 says: /Войти Спамер
to 100666: Вы забанены в нашем чате
100202 says: /Выход
6 messages, 1 member(s) now, 2 joined
"""

# A client whose main connection lives in memory: it is fed the login server's hello and must
# answer with the sign-on frame.
MEMORY_CLIENT = r"""
#include <iostream>
#include <memory>
#include <string>

#include "icq/icq_client.h"
#include "icq/net/memory_connection.h"
#include "platform/main_loop.h"

int main() {
  platform::TMainLoop loop;
  TMemoryConnection* server = nullptr;
  TICQClient client(loop, [&](TConnectionRole role, platform::TMainLoop&) {
    auto connection = std::make_unique<TMemoryConnection>();
    if (role == TConnectionRole::Main) server = connection.get();
    return std::unique_ptr<TServerConnection>(std::move(connection));
  });
  client.UIN = 100100;
  client.Password = "secret";
  client.Login(0, false);
  for (const std::string& address : server->Connects) std::cout << "connect " << address << "\n";
  server->Feed({0x2A, 0x01, 0x00, 0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01});
  const std::vector<uint8_t>& frame = server->Sent.at(0);
  const std::string sign_on(frame.begin(), frame.end());
  std::cout << "sign-on on channel " << int(frame[1]) << ", UIN "
            << (sign_on.find("100100") != std::string::npos ? "100100" : "missing") << "\n";
}
"""



def run(argv, **kw):
    """Runs a build step; its output becomes the failure message."""
    done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **kw)
    if done.returncode != 0:
        raise AssertionError(f"{' '.join(argv)} failed:\n"
                             + done.stdout.decode("utf-8", "replace")[-4000:])
    return done.stdout.decode("utf-8", "replace")


def output_of(program, libdir=None):
    """Standard output of a program; `libdir` is where a program linked by pkg-config finds a
    shared library (the build tree may be configured with BUILD_SHARED_LIBS)."""
    env = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"}
    if libdir:
        env["LD_LIBRARY_PATH"] = libdir
    return subprocess.run([program], stdout=subprocess.PIPE, check=True, timeout=30,
                          env=env).stdout.decode()


def cache_value(tree, name):
    """A variable of a build tree's CMake cache, or None."""
    with open(os.path.join(tree, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith(name + ":"):
                return line.rstrip("\n").split("=", 1)[1]
    return None


def pkg_config(libdir, *args):
    env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(libdir, "pkgconfig"),
               PKG_CONFIG_LIBDIR="")
    return run(["pkg-config", *args], env=env).split()


@unittest.skipUnless(os.path.isfile(os.path.join(BUILD, "cmake_install.cmake")),
                     "VELMORA_BUILD_DIR names no build tree")
class InstalledPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="velmora-examples-")
        cls.prefix = os.path.join(cls.tmp, "prefix")
        cls.libdir = os.path.join(cls.prefix, cache_value(BUILD, "CMAKE_INSTALL_LIBDIR") or "lib")
        # The library's parts only: a package without the bot must be complete.
        for component in ("Velmora_Runtime", "Velmora_Development"):
            run([CMAKE, "--install", BUILD, "--prefix", cls.prefix, "--component", component])
        cls.programs = {}
        for name in ("echo_client", "room_engine"):
            tree = os.path.join(cls.tmp, name)
            run([CMAKE, "-S", os.path.join(EXAMPLES, name), "-B", tree,
                 "-DCMAKE_PREFIX_PATH=" + cls.prefix, "-DCMAKE_CXX_COMPILER=" + CXX])
            run([CMAKE, "--build", tree, "-j", JOBS])
            cls.programs[name] = os.path.join(tree, name)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_install_holds_the_libraries_headers_and_nothing_else(self):
        include = os.path.join(self.prefix, "include", "velmora")
        headers = sorted(os.path.relpath(h, include)
                         for h in glob.glob(os.path.join(include, "**", "*.h"), recursive=True))
        for wanted in ("icq/icq_client.h", "icq/works/packet_buffer.h", "icq/net/icq_net.h",
                       "icq/lang/error_texts.h", "platform/main_loop.h",
                       "bot/engine/chat_room.h"):
            self.assertIn(wanted, headers)
        self.assertEqual([h for h in headers if not re.match(r"(platform|icq|bot/engine)/", h)],
                         [])
        self.assertFalse(os.path.exists(os.path.join(self.prefix, "bin")))
        # Every installed header compiles with nothing but the installed include folder, so
        # none of them needs a header that stayed behind.
        every = os.path.join(self.tmp, "every_header.cpp")
        with open(every, "w") as f:
            f.writelines(f'#include "{h}"\n' for h in headers)
        run([CXX, "-std=c++20", "-fsyntax-only", "-I" + include, every])

    def test_room_engine_example_prints_what_the_room_sends(self):
        self.assertEqual(output_of(self.programs["room_engine"]), ROOM_OUTPUT)

    def test_pkg_config_builds_both_examples(self):
        for pc, name in (("velmora-icq", "echo_client"), ("velmora-engine", "room_engine")):
            with self.subTest(pc):
                program = os.path.join(self.tmp, name + "_pc")
                run([CXX, "-std=c++20", "-o", program,
                     os.path.join(EXAMPLES, name, name + ".cpp"),
                     *pkg_config(self.libdir, "--cflags", "--libs", pc)])
        self.assertEqual(output_of(os.path.join(self.tmp, "room_engine_pc"), self.libdir),
                         ROOM_OUTPUT)

    def test_a_program_tests_the_client_through_an_in_memory_connection(self):
        # The guide's example: the installed library drives a client without a network.
        source = os.path.join(self.tmp, "memory_client.cpp")
        with open(source, "w") as f:
            f.write(MEMORY_CLIENT)
        program = os.path.join(self.tmp, "memory_client")
        run([CXX, "-std=c++20", "-o", program, source,
             *pkg_config(self.libdir, "--cflags", "--libs", "velmora-icq")])
        self.assertEqual(output_of(program, self.libdir), "connect login.icq.com:5190\n"
                                             "sign-on on channel 1, UIN 100100\n")

    def test_echo_client_answers_and_logs_off_on_ctrl_c(self):
        server = TestServer()
        self.addCleanup(server.stop)
        env = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", "VELMORA_UIN": BOT_UIN,
               "VELMORA_PASSWORD": "velmora-bot", "VELMORA_SERVER": server.login}
        proc = subprocess.Popen([self.programs["echo_client"]], stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, env=env)
        lines, online = [], threading.Event()

        def read():
            for raw in proc.stdout:
                lines.append(raw.decode("utf-8", "replace").rstrip("\n"))
                if lines[-1] == "online as " + BOT_UIN:
                    online.set()

        reader = threading.Thread(target=read, daemon=True)
        reader.start()

        def stop():
            if proc.poll() is None:
                proc.kill()
            proc.wait()
            reader.join(5)
            proc.stdout.close()

        self.addCleanup(stop)
        self.assertTrue(online.wait(WAIT), lines)
        anna = member(server, "100201")
        self.addCleanup(anna.close)
        for text in ("Привет, эхо!", "second line\r\nwith a break"):
            anna.send(BOT_UIN, text)
            self.assertEqual(from_bot(anna), text)
        since = server.next()
        proc.send_signal(signal.SIGINT)
        self.assertEqual(proc.wait(WAIT), 0, lines)
        reader.join(5)
        self.assertIn("100201: Привет, эхо!", lines)
        self.assertEqual(lines[-1], "offline")
        self.assertIsNotNone(server.wait(since, event="offline", uin=BOT_UIN))

    def test_echo_client_refuses_a_missing_or_malformed_setting(self):
        good = {"PATH": "/usr/bin:/bin", "VELMORA_UIN": BOT_UIN, "VELMORA_PASSWORD": "x",
                "VELMORA_SERVER": "127.0.0.1:1"}
        for name, change in (("no UIN", {"VELMORA_UIN": None}),
                             ("no password", {"VELMORA_PASSWORD": None}),
                             ("UIN not a number", {"VELMORA_UIN": "100100x"}),
                             ("port not a number", {"VELMORA_SERVER": "127.0.0.1:port"}),
                             ("port too large", {"VELMORA_SERVER": "127.0.0.1:65536"})):
            with self.subTest(name):
                env = {k: v for k, v in dict(good, **change).items() if v is not None}
                done = subprocess.run([self.programs["echo_client"]], stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, env=env, timeout=30)
                self.assertEqual(done.returncode, 2)
                self.assertIn(b"usage: VELMORA_UIN=N", done.stderr)


class EmbeddedProject(unittest.TestCase):
    """A project that adds ours with add_subdirectory: only the libraries are built, nothing
    asks for GoogleTest, Google Benchmark or Qt, and BUILD_SHARED_LIBS gives versioned shared
    libraries."""

    def test_add_subdirectory_builds_the_libraries_shared(self):
        tmp = tempfile.mkdtemp(prefix="velmora-embed-")
        self.addCleanup(shutil.rmtree, tmp, True)
        source, tree = os.path.join(tmp, "outside"), os.path.join(tmp, "build")
        os.makedirs(source)
        with open(os.path.join(source, "CMakeLists.txt"), "w") as f:
            f.write(f"""cmake_minimum_required(VERSION 3.20)
project(outside LANGUAGES CXX)
add_subdirectory("{ROOT}" velmora)
add_executable(room_engine "{EXAMPLES}/room_engine/room_engine.cpp")
target_link_libraries(room_engine PRIVATE Velmora::engine)
""")
        run([CMAKE, "-S", source, "-B", tree, "-DBUILD_SHARED_LIBS=ON",
             "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_CXX_COMPILER=" + CXX,
             "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON", "-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON",
             "-DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON"])
        for option in ("VELMORA_TESTS", "VELMORA_BENCH", "VELMORA_WINDOW", "VELMORA_INSTALL"):
            self.assertEqual(cache_value(tree, option), "OFF", option)
        run([CMAKE, "--build", tree, "-j", JOBS, "--target", "room_engine"])
        self.assertEqual(output_of(os.path.join(tree, "room_engine")), ROOM_OUTPUT)

        library = os.path.join(tree, "velmora", "libvelmora_icq.so")
        self.assertTrue(os.path.islink(library))
        self.assertIn("Library soname: [libvelmora_icq.so.0]",
                      run(["readelf", "-d", library]))
        self.assertIn("Shared library: [libvelmora_engine.so.0]",
                      run(["readelf", "-d", os.path.join(tree, "room_engine")]))


if __name__ == "__main__":
    unittest.main()
