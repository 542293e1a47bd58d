"""The first-frame stamp the window and the bare loop write (VORNA_FIRST_FRAME_FILE)."""
import time


def wait_for_stamp(stamp, proc, seconds):
    """The stamp's text, the steady clock's nanoseconds at the first frame, once
    it is written; "" when proc ends or the seconds run out first."""
    deadline = time.monotonic() + seconds
    text = ""
    while time.monotonic() < deadline and proc.poll() is None:
        try:
            with open(stamp) as f:
                text = f.read().strip()
        except FileNotFoundError:
            pass
        if text.isdigit():
            return text
        time.sleep(0.002)
    return text if text.isdigit() else ""
