import { ArrowLeftIcon } from "../../components/icons";
import { Spinner } from "../../components/Spinner";
import { LoginForm } from "./LoginForm";
import { OrganizationSelect } from "./OrganizationSelect";
import type { SyncFlow, SyncStep } from "./use-sync-setup-flow";

const headings: Record<SyncStep, { title: string; description: string }> = {
  login: { title: "Sign In", description: "Sign in to configure sync for this device" },
  "select-org": { title: "Select Organization", description: "Choose which organization to sync with" },
  configuring: { title: "Configuring Sync", description: "Setting up sync configuration..." },
};

// The three steps of the sync set-up, shared by the page and the dashboard's dialog.
export function SyncSetupSteps({ flow, titleId }: { flow: SyncFlow; titleId?: string }) {
  const { state } = flow;
  const heading = headings[state.step];
  return (
    <div className="flex flex-col gap-4">
      <div className="flex items-start gap-2">
        {state.step === "select-org" && !state.busy && (
          <button type="button" aria-label="Back" className="mt-1 rounded p-1 text-gray-600 hover:bg-gray-100" onClick={flow.back}>
            <ArrowLeftIcon />
          </button>
        )}
        <div>
          <h2 id={titleId} className="text-xl font-semibold">{heading.title}</h2>
          <p className="text-sm text-gray-600">{heading.description}</p>
        </div>
      </div>
      {state.step === "login" && (
        <LoginForm apiServer={state.apiServer} syncServer={state.syncServer} busy={state.busy} error={state.error}
          apiServerRefused={state.apiServerRefused} onApiServerChange={flow.setApiServer} onSyncServerChange={flow.setSyncServer} onSubmit={(email, password) => void flow.signIn(email, password)} />
      )}
      {state.step === "select-org" && (
        <OrganizationSelect organizations={state.organizations} selected={state.selected} busy={state.busy}
          onSelect={flow.select} onContinue={() => void flow.configure()} />
      )}
      {state.step === "configuring" && (
        <div className="flex flex-col items-center gap-3 py-6 text-sm text-gray-600">
          <Spinner className="h-8 w-8" />
          Configuring sync for {state.selected?.name}...
        </div>
      )}
    </div>
  );
}
