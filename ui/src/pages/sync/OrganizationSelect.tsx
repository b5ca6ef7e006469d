import { useState } from "react";
import type { Organization } from "../../api/cloud-types";
import { Button } from "../../components/Button";
import { BuildingIcon, CheckIcon } from "../../components/flow-icons";
import { Spinner } from "../../components/Spinner";

export interface OrganizationSelectProps {
  organizations: Organization[];
  selected: Organization | null;
  busy: boolean;
  onSelect(organization: Organization): void;
  onContinue(): void;
}

const capitalised = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);
const isWebAddress = (text: string | undefined): text is string => Boolean(text && /^https?:\/\//i.test(text));

function OrganizationPicture({ picUrl }: { picUrl: string | undefined }) {
  const [broken, setBroken] = useState(false);
  if (!isWebAddress(picUrl) || broken) {
    return (
      <span className="flex h-10 w-10 shrink-0 items-center justify-center rounded bg-gray-100 text-gray-500">
        <BuildingIcon className="h-5 w-5" />
      </span>
    );
  }
  return <img src={picUrl} alt="" className="h-10 w-10 shrink-0 rounded object-cover" onError={() => setBroken(true)} />;
}

export function OrganizationSelect({ organizations, selected, busy, onSelect, onContinue }: OrganizationSelectProps) {
  return (
    <div className="flex flex-col gap-4">
      <p className="text-sm text-gray-600">Select the organization you want to sync with this device:</p>
      <ul className="flex max-h-[400px] flex-col gap-2 overflow-y-auto">
        {organizations.map((organization) => {
          const isSelected = selected?.id === organization.id;
          return (
            <li key={organization.id}>
              <button type="button" disabled={busy} aria-pressed={isSelected} onClick={() => onSelect(organization)}
                className={`flex w-full items-start gap-3 rounded-md border p-3 text-left disabled:opacity-50 ${
                  isSelected ? "border-blue-500 bg-blue-50" : "border-gray-200 hover:bg-gray-50"
                }`}>
                <OrganizationPicture picUrl={organization.picUrl} />
                <span className="min-w-0 flex-1">
                  <span className="flex items-center gap-1 font-medium">
                    {organization.name}
                    {isSelected && <CheckIcon className="h-4 w-4 text-blue-600" />}
                  </span>
                  <span className="block text-xs text-gray-500">{capitalised(organization.type)}</span>
                  {organization.description && (
                    <span className="line-clamp-2 block text-xs text-gray-600">{organization.description}</span>
                  )}
                </span>
              </button>
            </li>
          );
        })}
      </ul>
      <Button disabled={!selected || busy} className="w-full py-2" onClick={onContinue}>
        {busy && <Spinner className="h-4 w-4" />}
        {busy ? "Configuring..." : "Continue"}
      </Button>
    </div>
  );
}
