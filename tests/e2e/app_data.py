"""Where the module keeps its files (bridge.json, sierra_auth.json): the XDG
config home natively, the Wine user's AppData folder under Wine."""

import os

import hostsim_runner


def app_data_file(args, name):
    if not args.emulator:
        return os.path.join(os.environ["XDG_CONFIG_HOME"], "Tervanix", name)
    appdata = hostsim_runner.run_tool(args, "cmd", ["/c", "echo %APPDATA%"]).stdout.strip()
    unix = hostsim_runner.run_tool(args, "winepath", ["-u", appdata]).stdout.strip()
    return os.path.join(unix, "Tervanix", name)


def remove_stored_sign_in(args):
    """Deletes the stored sign-in. Under Wine the application-data folder is
    shared with other tests, which must not restore this test's sign-in."""
    credentials = app_data_file(args, "sierra_auth.json")
    if os.path.exists(credentials):
        os.remove(credentials)
    return credentials
