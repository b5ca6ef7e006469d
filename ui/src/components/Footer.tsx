import { Link, useLocation } from "react-router";
import { uiVersion } from "../config/build-settings";
import { GearIcon } from "./icons";

export function Footer() {
  const { pathname } = useLocation();
  return (
    <footer className="flex items-center justify-between border-t border-gray-200 px-6 py-3 text-xs text-gray-500">
      <span>Corvane v{uiVersion}</span>
      {pathname !== "/settings" && (
        <Link to="/settings" className="inline-flex items-center gap-1 hover:text-gray-800">
          <GearIcon className="h-3.5 w-3.5" />
          Settings
        </Link>
      )}
    </footer>
  );
}
