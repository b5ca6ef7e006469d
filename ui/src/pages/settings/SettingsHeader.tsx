import { useNavigate } from "react-router";
import { Button } from "../../components/Button";
import { ArrowLeftIcon, GearIcon } from "../../components/icons";

export function SettingsHeader() {
  const navigate = useNavigate();
  return (
    <header className="flex items-start justify-between">
      <div className="flex items-center gap-3">
        <GearIcon className="h-7 w-7 text-gray-700" />
        <div>
          <h1 className="text-2xl font-bold">Settings</h1>
          <p className="text-sm text-gray-500">Configure your Corvane application</p>
        </div>
      </div>
      <Button variant="outline" aria-label="Back to Dashboard" title="Back to Dashboard" onClick={() => void navigate("/")}>
        <ArrowLeftIcon />
      </Button>
    </header>
  );
}
