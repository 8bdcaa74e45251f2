"""A PHP session's state and PHP's session lock."""

from __future__ import annotations

import contextlib
import dataclasses
import threading
from typing import Any, Iterator


@dataclasses.dataclass
class Session:
    sid: str
    user_id: int | None = None
    user_name: str = ""
    login_time: int = 0
    last_active: float = 0.0
    csrf_token: str = ""
    opened_add_form: bool = False
    captcha_code: str = ""       # the code of the last image, until a log-in attempt spends it
    captcha_drawn: str = ""      # the code of the last image, kept after it is spent
    logins: int = 0              # successful log-ins


class SessionLocks:
    """PHP's session lock: a request holds its session from start to end, so requests with the
    same session id run one after the other."""

    def __init__(self) -> None:
        self._mutex = threading.Lock()
        self._locks: dict[str, list[Any]] = {}  # sid -> [lock, holders and waiters]

    @contextlib.contextmanager
    def hold(self, sid: str) -> Iterator[None]:
        with self._mutex:
            entry = self._locks.setdefault(sid, [threading.Lock(), 0])
            entry[1] += 1
        entry[0].acquire()
        try:
            yield
        finally:
            entry[0].release()
            with self._mutex:
                entry[1] -= 1
                if entry[1] == 0:
                    del self._locks[sid]
