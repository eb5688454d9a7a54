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


def run(argv, **kw):
    """Runs a build step; its output becomes the failure message."""
    done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **kw)
    if done.returncode != 0:
        raise AssertionError(f"{' '.join(argv)} failed:\n"
                             + done.stdout.decode("utf-8", "replace")[-4000:])
    return done.stdout.decode("utf-8", "replace")


def output_of(program):
    return subprocess.run([program], stdout=subprocess.PIPE, check=True, timeout=30,
                          env={"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"}).stdout.decode()


def pkg_config(prefix, *args):
    env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(prefix, "lib", "pkgconfig"),
               PKG_CONFIG_LIBDIR="")
    return run(["pkg-config", *args], env=env).split()


@unittest.skipUnless(os.path.isfile(os.path.join(BUILD, "cmake_install.cmake")),
                     "VELMORA_BUILD_DIR names no build tree")
class InstalledPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="velmora-examples-")
        cls.prefix = os.path.join(cls.tmp, "prefix")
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
                     *pkg_config(self.prefix, "--cflags", "--libs", pc)])
        self.assertEqual(output_of(os.path.join(self.tmp, "room_engine_pc")), ROOM_OUTPUT)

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

    def test_echo_client_without_an_account_says_what_it_needs(self):
        done = subprocess.run([self.programs["echo_client"]], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env={"PATH": "/usr/bin:/bin"}, timeout=30)
        self.assertEqual(done.returncode, 2)
        self.assertIn(b"VELMORA_UIN", done.stderr)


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
        with open(os.path.join(tree, "CMakeCache.txt")) as f:
            cache = f.read()
        for option in ("VELMORA_TESTS", "VELMORA_BENCH", "VELMORA_WINDOW", "VELMORA_INSTALL"):
            self.assertIn(f"{option}:BOOL=OFF", cache)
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
