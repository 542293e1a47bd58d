#!/usr/bin/env python3
"""Opens a pairing page of the development service in headless chromium,
clicks its confirm button and waits for the confirmation page.

usage: confirm_pairing.py URL CHROMIUM CHROMEDRIVER USER_DATA_DIR
Prints "confirmed" and exits 0 when the page says the PC is linked."""
import sys

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as EC
from selenium.webdriver.support.ui import WebDriverWait

# This machine's network is closed: nothing but the loopback page may load.
FLAGS = [
    "--headless",
    "--no-sandbox",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--disable-dev-shm-usage",
]


def main(argv):
    if len(argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    url, chromium, driver, user_data_dir = argv[1:]
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for flag in FLAGS:
        options.add_argument(flag)
    options.add_argument("--user-data-dir=" + user_data_dir)
    browser = webdriver.Chrome(service=Service(executable_path=driver), options=options)
    try:
        # Bounds for a browser on a busy machine: each wait ends as soon as
        # the page is there.
        browser.set_page_load_timeout(120)
        browser.get(url)
        wait = WebDriverWait(browser, 120)
        wait.until(EC.element_to_be_clickable((By.ID, "confirm"))).click()
        wait.until(EC.title_is("PC linked"))
        print("confirmed")
        return 0
    finally:
        browser.quit()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
